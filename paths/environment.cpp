/*
 * Reaches the system's wide environment calls by narrow names, which reading and writing both
 * widen into a 40-unit stack buffer: 39 characters and the NUL.
 */
#include "paths/environment.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "base/report.h"

namespace onefile {
namespace {

constexpr size_t kVariableNameUnits = 40;
constexpr DWORD kVariableValueUnits = 32768;

}  // namespace

void widen_append(WideBuffer& buffer, const char* narrow) {
  for (; *narrow != '\0'; ++narrow) {
    // Each byte is converted alone, so bytes of a multibyte character are never joined.
    const char one[2] = {*narrow, '\0'};
    wchar_t wide[2];
    if (mbstowcs(wide, one, 2) != 1) abnormal_stop();
    bounded_append(buffer, wide[0]);
  }
}

wchar_t* read_env(const char* name) {
  wchar_t wide_name[kVariableNameUnits];
  WideBuffer name_buffer = empty_buffer(wide_name, kVariableNameUnits);
  widen_append(name_buffer, name);
  wchar_t value[kVariableValueUnits];
  DWORD length = GetEnvironmentVariableW(wide_name, value, kVariableValueUnits);
  // Success returns the length without the NUL, at most 32767; a larger result is the size needed,
  // with `value` not filled.
  if (length == 0 || length >= kVariableValueUnits) return nullptr;
  return _wcsdup(value);
}

void write_env(const char* name, const wchar_t* value) {
  wchar_t wide_name[kVariableNameUnits];
  WideBuffer name_buffer = empty_buffer(wide_name, kVariableNameUnits);
  widen_append(name_buffer, name);
  SetEnvironmentVariableW(wide_name, value);
}

}  // namespace onefile
