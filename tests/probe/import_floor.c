// The least a launcher may load: a GUI program that imports what the launcher may import
// (KERNEL32, ADVAPI32, and msvcrt through the C runtime's start) and does nothing else.
// The library-search test compares the modules of a launcher's warm start with this
// program's.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR line, int show) {
  (void)instance, (void)previous, (void)line, (void)show;
  HANDLE token = NULL;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) CloseHandle(token);
  return 0;
}
