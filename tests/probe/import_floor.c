// The least a launcher may load: a GUI program that imports what the launcher may import
// (KERNEL32, ntdll, and msvcrt through the C runtime's start) and does nothing else.
// The library-search test compares the modules of a launcher's warm start with this
// program's.
#include <windows.h>
#include <winternl.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR line, int show) {
  (void)instance, (void)previous, (void)line, (void)show;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, L"floor");
  return name.Length == 10 ? 0 : 1;
}
