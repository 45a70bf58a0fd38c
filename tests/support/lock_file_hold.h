// The launchers' locks of every target in a folder, held by the test as another launcher
// would hold one: every range of the folder's lock file at once. A launcher started
// meanwhile waits before it touches its target.
#pragma once

#include <windows.h>

#include <string>

namespace onefile::test {

class LockFileHold {
 public:
  explicit LockFileHold(const std::wstring& folder)
      : file_(CreateFileW((folder + L"\\.onefile.lock").c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, 0, nullptr)) {
    held_ = file_ != INVALID_HANDLE_VALUE &&
            LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, kRangeLow, kRangeHigh, &from_start_);
  }
  LockFileHold(const LockFileHold&) = delete;
  LockFileHold& operator=(const LockFileHold&) = delete;
  ~LockFileHold() { release(); }

  bool held() const { return held_; }
  void release() {
    if (held_) UnlockFileEx(file_, 0, kRangeLow, kRangeHigh, &from_start_);
    held_ = false;
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

 private:
  static constexpr DWORD kRangeLow = 0xFFFFFFFF, kRangeHigh = 0x3FFFFFFF;
  HANDLE file_;
  OVERLAPPED from_start_ = {};
  bool held_ = false;
};

}  // namespace onefile::test
