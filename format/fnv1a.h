// FNV-1a, 64 bits: the hash that both sides make names and places with (the entry index
// is bound with XXH3 instead, see entry_index.h). Each side feeds it its own units: the
// launcher the UTF-16 units of a folder's path, ASCII letters folded, to place the
// folder's ranges in the lock file (base/folder_locks.h); the packer the bytes of a
// payload, to name a build's default target directory. Both are in use on users'
// machines, so the constants and the way a unit is fed stay as they are.
#pragma once

#include <cstdint>

namespace onefile {

constexpr uint64_t kFnv1a64OffsetBasis = 0xcbf29ce484222325;
constexpr uint64_t kFnv1a64Prime = 0x100000001b3;

/// The hash after one more unit (a byte, or a whole UTF-16 unit): start from
/// kFnv1a64OffsetBasis and feed every unit in order.
constexpr uint64_t fnv1a64_feed(uint64_t hash, uint32_t unit) { return (hash ^ unit) * kFnv1a64Prime; }

}  // namespace onefile
