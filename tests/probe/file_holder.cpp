// The holder: another program that holds a file for a while, as an antivirus or an indexer
// does. Usage: file-holder FILE HOLD_MS SIGNAL [MODE]
//   FILE    an existing file, opened without sharing (MODE "exclusive", the default), or
//           for writing while sharing reading only (MODE "writing", as a scanner that may
//           repair the file holds it: the file can be read and checksummed, not started)
//   HOLD_MS how long the file stays open
//   SIGNAL  a file written once FILE is open, so a test knows that the hold is in place;
//           SIGNAL.released is written right after FILE is closed, so that its write time
//           tells a test when the hold ended, on the file system's own clock
// Exit code: 0 after the hold; 1 for other arguments, or when FILE cannot be opened or
// SIGNAL cannot be written.
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 4 || argc > 5) return 1;
  bool writing = argc == 5 && wcscmp(argv[4], L"writing") == 0;
  if (argc == 5 && !writing && wcscmp(argv[4], L"exclusive") != 0) return 1;
  HANDLE held = CreateFileW(argv[1], writing ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE,
                            writing ? FILE_SHARE_READ : 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  HANDLE signal = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (signal == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(signal);
  Sleep(wcstoul(argv[2], nullptr, 10));
  CloseHandle(held);
  HANDLE released = CreateFileW((std::wstring(argv[3]) + L".released").c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, 0, nullptr);
  if (released == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(released);
  return 0;
}
