// Launchers by the thousand: one launcher is built with a placeholder payload, and each
// test launcher is a copy of it whose resource 27 holds new bytes in the placeholder's
// place, with the resource's size entry set to their length. Copying and patching takes
// a millisecond where the resource update API takes a good part of a second.
#pragma once

#include <cstddef>
#include <string>

namespace onefile::test {

/// Bytes the placeholder holds: the largest payload a slot launcher can carry.
constexpr size_t kPayloadSlotBytes = 2 * 1024 * 1024;

/// Writes a launcher carrying `payload` (at most kPayloadSlotBytes) to `output`; returns
/// `output`. Throws when the payload does not fit or the slot launcher is malformed.
std::wstring make_slot_launcher(const std::string& payload, const std::wstring& output);

}  // namespace onefile::test
