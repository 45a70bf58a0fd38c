#include "base/folder_locks.h"

#include <cwchar>

#include "base/bounded_copy.h"
#include "base/report.h"
#include "format/ascii_case.h"
#include "format/fnv1a.h"
#include "format/path_spec_rules.h"

namespace onefile {
namespace {

// Ranges sit below 2^62, where every file system and Wine's server take them.
constexpr uint64_t kOffsetMask = 0x3FFFFFFFFFFFFFFCULL;
// How often a bounded wait tries again.
constexpr DWORD kLockRetryMs = 20;

HANDLE lock_file = INVALID_HANDLE_VALUE;
wchar_t lock_path[kPathBufferUnits];

bool lock_range(uint64_t offset, bool exclusive, bool wait) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD flags = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  return LockFileEx(lock_file, flags, 0, 1, 0, &at) != FALSE;
}

}  // namespace

uint64_t lock_offset(const wchar_t* folder, LockRole role) {
  uint64_t hash = kFnv1a64OffsetBasis;
  for (; *folder != L'\0'; ++folder) hash = fnv1a64_feed(hash, static_cast<uint16_t>(ascii_upper(*folder)));
  return (hash & kOffsetMask) | static_cast<uint64_t>(role);
}

void open_lock_file(const wchar_t* parent, SECURITY_ATTRIBUTES* security) {
  WideBuffer path = empty_buffer(lock_path, kPathBufferUnits);
  bounded_append(path, parent);
  if (lock_path[0] != L'\0' && lock_path[wcslen(lock_path) - 1] != L'\\') bounded_append(path, L'\\');
  bounded_append(path, kLockFileName);
  // Read access is all that locking needs; every sharing, so that each launcher opens it.
  lock_file = CreateFileW(lock_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock_file != INVALID_HANDLE_VALUE) return;
  // Access denied with nothing there: a folder this account cannot add to. No account
  // that the check let through can add the file either, so no lock can be taken or denied.
  if (GetLastError() == ERROR_ACCESS_DENIED && GetFileAttributesW(lock_path) == INVALID_FILE_ATTRIBUTES) return;
  report_open_error(lock_path);
}

bool has_lock_file() { return lock_file != INVALID_HANDLE_VALUE; }

bool lock_folder(const wchar_t* folder, LockRole role, bool exclusive, DWORD wait_ms) {
  if (!has_lock_file()) return true;
  uint64_t offset = lock_offset(folder, role);
  if (wait_ms == INFINITE) {
    if (!lock_range(offset, exclusive, true)) report_open_error(lock_path);
    return true;
  }
  ULONGLONG started = GetTickCount64();
  while (!lock_range(offset, exclusive, false)) {
    if (GetTickCount64() - started >= wait_ms) return false;
    Sleep(kLockRetryMs);
  }
  return true;
}

void unlock_folder(const wchar_t* folder, LockRole role) {
  if (!has_lock_file()) return;
  uint64_t offset = lock_offset(folder, role);
  UnlockFile(lock_file, static_cast<DWORD>(offset), static_cast<DWORD>(offset >> 32), 1, 0);
}

}  // namespace onefile
