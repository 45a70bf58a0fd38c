// A DLL that leaves a marker when a process loads it: beside itself, an empty file named
// after it with ".loaded" added (shcore.dll.loaded). The library-search tests copy it
// beside a packed program under the names of system DLLs, as a planted DLL would lie in a
// Downloads folder. No C runtime: only KERNEL32, so it loads under any of those names.
#include <windows.h>

BOOL WINAPI marker_entry(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t path[MAX_PATH + 8];
    DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
      lstrcpyW(path + length, L".loaded");
      HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
      if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
    }
  }
  return TRUE;
}
