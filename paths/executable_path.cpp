#include "paths/executable_path.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "base/bounded_copy.h"
#include "base/report.h"

namespace onefile {
namespace {

wchar_t module_path[kExecutablePathUnits];

}  // namespace

wchar_t executable_path[kExecutablePathUnits];

const wchar_t* read_module_path() {
  if (module_path[0] != L'\0') return module_path;
  DWORD length = GetModuleFileNameW(nullptr, module_path, kExecutablePathUnits);
  // A path cut short to fit names some other program, or none.
  if (length == 0 || length >= kExecutablePathUnits) {
    module_path[0] = L'\0';
    return nullptr;
  }
  return module_path;
}

const wchar_t* get_executable_path() {
  if (executable_path[0] != L'\0') return executable_path;
  // A path the system cannot give whole would tell the child a wrong directory: stop
  // rather than go on with it.
  const wchar_t* module = read_module_path();
  if (module == nullptr) abnormal_stop();
  bounded_copy(executable_path, kExecutablePathUnits, module);
  shorten_directory(executable_path);
  return executable_path;
}

void shorten_directory(wchar_t* path) {
  wchar_t* file_name = nullptr;
  if (wchar_t* last = wcsrchr(path, L'\\')) {
    *last = L'\0';
    // Going on without the file name would give a path that names the wrong thing.
    file_name = _wcsdup(last + 1);
    if (file_name == nullptr) abnormal_stop();
  }

  DWORD needed = GetShortPathNameW(path, nullptr, 0);
  if (needed != 0) {
    wchar_t* short_form = static_cast<wchar_t*>(malloc((needed + 1) * sizeof(wchar_t)));
    if (short_form == nullptr) abnormal_stop();
    DWORD written = GetShortPathNameW(path, short_form, needed);
    if (written > needed) abnormal_stop();
    // A second query that fails keeps the long form, as a failed first one does.
    if (written != 0) bounded_copy(path, kExecutablePathUnits, short_form);
    free(short_form);
  }

  if (file_name != nullptr) {
    WideBuffer buffer{path, kExecutablePathUnits, wcslen(path)};
    bounded_append(buffer, L'\\');
    bounded_append(buffer, file_name);
    free(file_name);
  }
}

}  // namespace onefile
