#include "paths/path_spec.h"

#include <windows.h>
#include <shlobj.h>
#include <userenv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include "format/ascii_case.h"
#include "format/path_spec_rules.h"
#include "base/process_state.h"
#include "base/report.h"
#include "base/system_time.h"
#include "base/system_libraries.h"
#include "base/token.h"
#include "paths/environment.h"
#include "paths/executable_path.h"

namespace onefile {
namespace {

constexpr size_t kTimeTextUnits = 1024;
constexpr size_t kNumberTextBytes = 128;

wchar_t* write_position(const WideBuffer& output) { return output.units + output.length; }
size_t room_left(const WideBuffer& output) { return output.capacity - output.length; }

// Removal may reach into text written before the placeholder, but never before the output.
void strip_trailing_backslashes(WideBuffer& output) {
  while (output.length > 0 && output.units[output.length - 1] == L'\\') output.units[--output.length] = L'\0';
}

// Takes over the `length` units a system call wrote at the write position. A failed
// call (0) or a value cut short to fit gives false, with the output as it was before.
bool take_system_value(WideBuffer& output, DWORD length) {
  if (length == 0 || length >= room_left(output)) {
    *write_position(output) = L'\0';
    return false;
  }
  output.length += length;
  return true;
}

// The system's temporary folder, %SystemRoot%\Temp, which only administrators may change
// beyond adding their own folders; SYSTEM's own, %SystemRoot%\SystemTemp, where it exists
// and the launcher runs as SYSTEM. The Windows folder comes from the system, never from
// the user's environment.
bool append_system_temp(WideBuffer& output) {
  if (!take_system_value(output, GetSystemWindowsDirectoryW(write_position(output), static_cast<DWORD>(room_left(output))))) {
    return false;
  }
  strip_trailing_backslashes(output);
  size_t windows_folder = output.length;
  bounded_append(output, L"\\SystemTemp");
  if (runs_as_system()) {
    DWORD attributes = GetFileAttributesW(output.units);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
  }
  output.length = windows_folder;
  output.units[windows_folder] = L'\0';
  if (room_left(output) <= wcslen(L"\\Temp")) return false;
  bounded_append(output, L"\\Temp");
  return true;
}

// A temporary folder that cannot be read whole gives false: the caller reports the spec
// instead of unpacking into a half-expanded path. An elevated launcher's is the
// system's, where its user's unelevated programs cannot plant anything.
bool append_temp(WideBuffer& output) {
  if (elevated_launcher) return append_system_temp(output);
  return take_system_value(output, GetTempPathW(static_cast<DWORD>(room_left(output)), write_position(output)));
}

// A launcher path that the system cannot give whole, or that does not fit, gives false
// rather than a path that names some other place.
bool append_program(WideBuffer& output) {
  const wchar_t* program = read_module_path();
  if (program == nullptr) return false;
  size_t length = wcslen(program);
  if (length >= room_left(output)) return false;
  bounded_append(output, program, length);
  return true;
}

// The launcher's path in a nested expansion, whose text alone the caller then trims.
bool append_nested_program(WideBuffer& output, WideBuffer& nested) {
  nested = WideBuffer{write_position(output), room_left(output), 0};
  if (!expand_path_spec(nested.units, L"{PROGRAM}", nested.capacity)) return false;
  nested.length = wcslen(nested.units);
  return true;
}

bool append_program_base(WideBuffer& output) {
  WideBuffer program;
  if (!append_nested_program(output, program)) return false;
  if (program.length >= 4 && equals_ignoring_ascii_case(program.units + program.length - 4, 4, ".exe")) {
    program.length -= 4;
    program.units[program.length] = L'\0';
  }
  output.length += program.length;
  return true;
}

bool append_program_dir(WideBuffer& output) {
  WideBuffer program;
  if (!append_nested_program(output, program)) return false;
  if (wchar_t* last = wcsrchr(program.units, L'\\')) *last = L'\0';
  output.length += wcslen(program.units);
  return true;
}

void append_pid(WideBuffer& output) {
  if (wchar_t* inherited = read_env(kParentIdVariable)) {
    for (const wchar_t* digit = inherited; *digit != L'\0'; ++digit) {
      if (!iswdigit(*digit)) abnormal_stop();
    }
    bounded_append(output, inherited);
    free(inherited);
    return;
  }
  char own_id[kNumberTextBytes];
  snprintf(own_id, sizeof own_id, "%ld", static_cast<long>(GetCurrentProcessId()));
  widen_append(output, own_id);
}

void append_time(WideBuffer& output) {
  if (wchar_t* inherited = read_env(kStartTimeVariable)) {
    bounded_append(output, inherited);
    free(inherited);
    return;
  }
  int64_t intervals = static_cast<int64_t>(system_time_now());
  wchar_t text[kTimeTextUnits];
  swprintf(text, kTimeTextUnits, L"%lld", static_cast<long long>(intervals));
  // Stored before it is used, so every later {TIME} of this run and of every launcher
  // started in the child's process tree gives the same text.
  write_env(kStartTimeVariable, text);
  bounded_append(output, text);
}

// A folder at the root of a drive comes with its backslash, which the spec's own
// separator after the placeholder would double.
bool user_folder_appended(WideBuffer& output, bool appended) {
  if (!appended) return false;
  strip_trailing_backslashes(output);
  return true;
}

// Literal text that does not fit is written as far as it fits, and gives false.
bool append_literal(WideBuffer& output, const wchar_t* text, size_t length) {
  size_t fits = length < room_left(output) ? length : room_left(output) - 1;
  bounded_append(output, text, fits);
  return fits == length;
}

bool append_placeholder(WideBuffer& output, Placeholder placeholder) {
  switch (placeholder) {
    case Placeholder::kTemp:
      if (!append_temp(output)) return false;
      strip_trailing_backslashes(output);
      return true;
    case Placeholder::kProgram:
      return append_program(output);
    case Placeholder::kProgramBase:
      return append_program_base(output);
    case Placeholder::kProgramDir:
      return append_program_dir(output);
    case Placeholder::kPid:
      append_pid(output);
      return true;
    case Placeholder::kHome:
      return user_folder_appended(output, append_profile_folder(output));
    case Placeholder::kCacheDir:
      return user_folder_appended(output, append_shell_folder(output, CSIDL_LOCAL_APPDATA));
    case Placeholder::kTime:
      append_time(output);
      return true;
    case Placeholder::kUnknown:
      break;
  }
  return false;
}

}  // namespace

bool append_profile_folder(WideBuffer& output) {
  auto get_profile = system_function<decltype(&GetUserProfileDirectoryW)>(L"userenv.dll", "GetUserProfileDirectoryW");
  if (get_profile == nullptr) return false;
  HANDLE token = open_own_token();
  if (token == nullptr) return false;
  wchar_t folder[MAX_PATH];
  DWORD units = MAX_PATH;
  BOOL found = get_profile(token, folder, &units);
  CloseHandle(token);
  if (!found) return false;
  bounded_append(output, folder);
  return true;
}

bool append_shell_folder(WideBuffer& output, int folder_id) {
  auto get_folder_path = system_function<decltype(&SHGetFolderPathW)>(L"shell32.dll", "SHGetFolderPathW");
  wchar_t folder[MAX_PATH];
  if (get_folder_path == nullptr || get_folder_path(nullptr, folder_id, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) {
    return false;
  }
  bounded_append(output, folder);
  return true;
}

bool expand_path_spec(wchar_t* output, const wchar_t* spec, size_t capacity) {
  WideBuffer expanded = empty_buffer(output, capacity);
  SpecTokenizer<wchar_t> tokens(spec, wcslen(spec));
  for (SpecToken<wchar_t> token; tokens.next(token);) {
    if (token.kind == SpecToken<wchar_t>::kLiteral) {
      if (!append_literal(expanded, token.text, token.length)) return false;
    } else if (token.kind == SpecToken<wchar_t>::kPlaceholder) {
      if (!append_placeholder(expanded, token.placeholder)) return false;
    }
    // A name that another "{" restarts, or that the spec ends in, is dropped.
  }
  return true;
}

}  // namespace onefile
