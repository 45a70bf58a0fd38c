#include "base/error_box.h"

#include <windows.h>

#include "base/messages.h"
#include "base/system_libraries.h"
#include "format/path_spec_rules.h"

namespace onefile {
namespace {

bool error_box_allowed = false;

// The box's text and title; only the thread whose turn it is to fail gets this far.
wchar_t box_text[kMessageTextBytes];
wchar_t module_path[kPathBufferUnits];

constexpr wchar_t kUser32[] = L"user32.dll";

using GetProcessWindowStationFunction = HWINSTA(WINAPI*)();
using GetUserObjectInformationWFunction = BOOL(WINAPI*)(HANDLE, int, void*, DWORD, DWORD*);
using MessageBoxWFunction = int(WINAPI*)(HWND, const wchar_t*, const wchar_t*, UINT);

// A service, or a scheduled task that runs whether the user is logged on or not, has a
// window station that no user sees: a box there would wait for ever.
bool window_station_interactive() {
  auto station_of_process = system_function<GetProcessWindowStationFunction>(kUser32, "GetProcessWindowStation");
  auto object_information = system_function<GetUserObjectInformationWFunction>(kUser32, "GetUserObjectInformationW");
  if (station_of_process == nullptr || object_information == nullptr) return false;
  HWINSTA station = station_of_process();
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  return station != nullptr && object_information(station, UOI_FLAGS, &flags, sizeof flags, &needed) &&
         (flags.dwFlags & WSF_VISIBLE) != 0;
}

// The last component of the launcher's own path, which names the program the user
// started; nullptr (the system's "Error") when the path cannot be read whole.
const wchar_t* box_title() {
  DWORD length = GetModuleFileNameW(nullptr, module_path, kPathBufferUnits);
  if (length == 0 || length >= kPathBufferUnits) return nullptr;
  const wchar_t* name = module_path;
  for (const wchar_t* at = module_path; *at != L'\0'; ++at) {
    if (*at == L'\\' || *at == L'/') name = at + 1;
  }
  return name;
}

}  // namespace

void set_error_box_allowed(bool allowed) { error_box_allowed = allowed; }

void show_error_box(const char* message, size_t bytes) {
  if (!error_box_allowed) return;
  // From the system folder alone, and only now: a good start loads no user32.
  if (!window_station_interactive()) return;
  auto message_box = system_function<MessageBoxWFunction>(kUser32, "MessageBoxW");
  if (message_box == nullptr) return;
  // Never more UTF-16 units than UTF-8 bytes; a byte that is no UTF-8 shows as U+FFFD.
  int units = MultiByteToWideChar(CP_UTF8, 0, message, static_cast<int>(bytes < kMessageTextBytes ? bytes : kMessageTextBytes - 1),
                                  box_text, static_cast<int>(kMessageTextBytes - 1));
  box_text[units] = L'\0';
  message_box(nullptr, box_text, box_title(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace onefile
