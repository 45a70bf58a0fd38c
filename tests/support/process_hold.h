// A busy machine holds a process back now and then: NtSuspendProcess and NtResumeProcess
// do that on purpose, so a test can stop a program in the middle of its work.
#pragma once

#include <windows.h>

#include <stdexcept>

namespace onefile::test {

class ProcessHold {
 public:
  ProcessHold() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    suspend_ = reinterpret_cast<Call>(GetProcAddress(ntdll, "NtSuspendProcess"));
    resume_ = reinterpret_cast<Call>(GetProcAddress(ntdll, "NtResumeProcess"));
    if (suspend_ == nullptr || resume_ == nullptr) throw std::runtime_error("no NtSuspendProcess");
  }
  void hold(HANDLE process) const { suspend_(process); }
  void release(HANDLE process) const { resume_(process); }

 private:
  using Call = LONG(NTAPI*)(HANDLE);
  Call suspend_, resume_;
};

}  // namespace onefile::test
