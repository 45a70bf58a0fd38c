#include "payload/unpack_lock.h"

#include <windows.h>

#include <cstdint>

#include "format/ascii_case.h"
#include "format/fnv1a.h"
#include "launcher/bounded_copy.h"

namespace onefile {
namespace {

constexpr wchar_t kLockPrefix[] = L"Local\\onefile-unpack-";
// The prefix, 16 hexadecimal digits and the NUL.
constexpr size_t kLockNameUnits = sizeof kLockPrefix / sizeof kLockPrefix[0] + 16;

HANDLE unpack_lock;

// FNV-1a over the path's units, with ASCII letters folded to upper case: Windows paths
// ignore case, and an object name holds far fewer characters than a path. Spellings that
// differ otherwise (short names, other case outside ASCII) get locks of their own, so
// launchers that spell one folder differently do not wait for each other.
uint64_t path_hash(const wchar_t* path) {
  uint64_t hash = kFnv1a64OffsetBasis;
  for (; *path != L'\0'; ++path) hash = fnv1a64_feed(hash, static_cast<uint16_t>(ascii_upper(*path)));
  return hash;
}

}  // namespace

void acquire_unpack_lock(const wchar_t* target_directory) {
  wchar_t name[kLockNameUnits];
  WideBuffer text = empty_buffer(name, kLockNameUnits);
  bounded_append(text, kLockPrefix);
  uint64_t hash = path_hash(target_directory);
  for (int shift = 60; shift >= 0; shift -= 4) bounded_append(text, L"0123456789abcdef"[(hash >> shift) & 0xF]);

  unpack_lock = CreateMutexW(nullptr, FALSE, name);
  if (unpack_lock == nullptr) return;
  // WAIT_ABANDONED also hands the lock over: its holder ended in the middle of unpacking.
  DWORD waited = WaitForSingleObject(unpack_lock, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(unpack_lock);
    unpack_lock = nullptr;
  }
}

void release_unpack_lock() {
  if (unpack_lock == nullptr) return;
  ReleaseMutex(unpack_lock);
  CloseHandle(unpack_lock);
  unpack_lock = nullptr;
}

}  // namespace onefile
