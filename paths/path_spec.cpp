#include "paths/path_spec.h"

#include <shlobj.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include "launcher/report.h"
#include "paths/environment.h"

namespace onefile {
namespace {

constexpr size_t kPlaceholderNameUnits = 1024;
constexpr size_t kTimeTextUnits = 1024;
constexpr size_t kNumberTextBytes = 128;

// The write position and the room left behind it, the NUL's own unit included.
struct Output {
  wchar_t* position;
  size_t room_left;
};

wchar_t ascii_lower(wchar_t unit) { return unit >= L'A' && unit <= L'Z' ? unit + (L'a' - L'A') : unit; }

bool equal_ignoring_ascii_case(const wchar_t* a, const wchar_t* b) {
  for (; *a != L'\0' && *b != L'\0'; ++a, ++b) {
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
  }
  return *a == *b;
}

void append_unit(Output& out, wchar_t unit) {
  if (out.room_left < 2) abnormal_stop();
  *out.position++ = unit;
  *out.position = L'\0';
  --out.room_left;
}

void append_value(Output& out, const wchar_t* value) {
  for (; *value != L'\0'; ++value) append_unit(out, *value);
}

// Takes over what a system call or nested expansion wrote at the write position.
void advance_over_written(Output& out, size_t length) {
  out.position += length;
  out.room_left -= length;
}

void strip_trailing_backslashes(Output& out, const wchar_t* output_start) {
  while (out.position > output_start && out.position[-1] == L'\\') {
    *--out.position = L'\0';
    ++out.room_left;
  }
}

// A failed or too small GetTempPathW gives false: unpacking into a half-expanded path
// would scatter files where the user never asked for them.
bool append_temp(Output& out) {
  DWORD length = GetTempPathW(static_cast<DWORD>(out.room_left), out.position);
  if (length == 0 || length >= out.room_left) {
    *out.position = L'\0';
    return false;
  }
  advance_over_written(out, length);
  return true;
}

// A launcher path cut short to fit gives false rather than a path that names nothing.
bool append_program(Output& out) {
  DWORD length = GetModuleFileNameW(nullptr, out.position, static_cast<DWORD>(out.room_left));
  if (length == 0 || length >= out.room_left) {
    *out.position = L'\0';
    return false;
  }
  advance_over_written(out, length);
  return true;
}

bool append_program_base(Output& out) {
  if (!expand_path_spec(out.position, L"{PROGRAM}", out.room_left)) return false;
  size_t length = wcslen(out.position);
  if (length >= 4 && equal_ignoring_ascii_case(out.position + length - 4, L".exe")) {
    length -= 4;
    out.position[length] = L'\0';
  }
  advance_over_written(out, length);
  return true;
}

bool append_program_dir(Output& out) {
  if (!expand_path_spec(out.position, L"{PROGRAM}", out.room_left)) return false;
  if (wchar_t* last = wcsrchr(out.position, L'\\')) *last = L'\0';
  advance_over_written(out, wcslen(out.position));
  return true;
}

void append_pid(Output& out) {
  if (wchar_t* inherited = read_env("MORVIK_ONEFILE_PARENT")) {
    for (const wchar_t* digit = inherited; *digit != L'\0'; ++digit) {
      if (!iswdigit(*digit)) abnormal_stop();
    }
    append_value(out, inherited);
    free(inherited);
    return;
  }
  char narrow[kNumberTextBytes];
  snprintf(narrow, sizeof narrow, "%ld", static_cast<long>(GetCurrentProcessId()));
  WideBuffer appended{out.position, out.room_left, 0};
  widen_append(appended, narrow);
  advance_over_written(out, appended.length);
}

void append_time(Output& out) {
  if (wchar_t* inherited = read_env("MORVIK_ONEFILE_START")) {
    append_value(out, inherited);
    free(inherited);
    return;
  }
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  int64_t intervals = static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  wchar_t text[kTimeTextUnits];
  swprintf(text, kTimeTextUnits, L"%lld", static_cast<long long>(intervals));
  // Stored first, so every later {TIME} of this run and of launchers started by the
  // child gives the same text.
  write_env("MORVIK_ONEFILE_START", text);
  append_value(out, text);
}

bool append_placeholder(Output& out, const wchar_t* output_start, const wchar_t* name) {
  if (equal_ignoring_ascii_case(name, L"TEMP")) {
    if (!append_temp(out)) return false;
    strip_trailing_backslashes(out, output_start);
  } else if (equal_ignoring_ascii_case(name, L"PROGRAM")) {
    return append_program(out);
  } else if (equal_ignoring_ascii_case(name, L"PROGRAM_BASE")) {
    return append_program_base(out);
  } else if (equal_ignoring_ascii_case(name, L"PROGRAM_DIR")) {
    return append_program_dir(out);
  } else if (equal_ignoring_ascii_case(name, L"PID")) {
    append_pid(out);
  } else if (equal_ignoring_ascii_case(name, L"HOME") || equal_ignoring_ascii_case(name, L"CACHE_DIR")) {
    int folder = ascii_lower(name[0]) == L'h' ? CSIDL_PROFILE : CSIDL_LOCAL_APPDATA;
    if (!append_shell_folder(out.position, folder, out.room_left)) return false;
    strip_trailing_backslashes(out, output_start);
  } else if (equal_ignoring_ascii_case(name, L"TIME")) {
    append_time(out);
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool append_shell_folder(wchar_t*& position, int folder_id, size_t& room_left) {
  wchar_t folder[MAX_PATH];
  if (SHGetFolderPathW(nullptr, folder_id, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return false;
  Output out{position, room_left};
  append_value(out, folder);
  position = out.position;
  room_left = out.room_left;
  return true;
}

bool expand_path_spec(wchar_t* output, const wchar_t* spec, size_t capacity) {
  Output out{output, capacity};
  *output = L'\0';
  wchar_t name[kPlaceholderNameUnits];
  size_t name_length = 0;
  bool collecting = false;
  for (; *spec != L'\0'; ++spec) {
    if (*spec == L'{') {
      collecting = true;
      name_length = 0;
    } else if (*spec == L'}' && collecting) {
      name[name_length] = L'\0';
      if (!append_placeholder(out, output, name)) return false;
      collecting = false;
    } else if (collecting) {
      // No placeholder name comes near this length: a longer one can name nothing.
      if (name_length + 1 >= kPlaceholderNameUnits) return false;
      name[name_length++] = *spec;
    } else {
      // A "}" outside a placeholder is literal text, like every other character.
      if (out.room_left < 2) return false;
      append_unit(out, *spec);
    }
  }
  return true;
}

}  // namespace onefile
