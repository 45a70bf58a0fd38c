#include "child/command_line.h"

#include <windows.h>

#include <cwchar>

#include "base/bounded_copy.h"
#include "base/report.h"
#include "child/argument_quoting.h"
#include "child/command_line_split.h"
#include "paths/executable_path.h"

namespace onefile {
namespace {

// Handed to CreateProcessW, which may write to it, so it is no constant.
wchar_t command_line[kCommandLineUnits];

// The launcher's own arguments, split from a line of at most kCommandLineUnits - 1
// units (the longest the system gives a process).
constexpr size_t kSplitTextUnits = split_text_units(kCommandLineUnits - 1);
constexpr size_t kSplitArgumentLimit = split_argument_limit(kCommandLineUnits - 1);
wchar_t split_text[kSplitTextUnits];
const wchar_t* split_arguments[kSplitArgumentLimit];

}  // namespace

wchar_t* build_child_command_line() {
  const wchar_t* own_line = GetCommandLineW();
  SplitArguments<wchar_t> split{split_text, kSplitTextUnits, split_arguments, kSplitArgumentLimit, 0};
  // Only a line longer than any the system gives a process fails to fit.
  if (!split_command_line(own_line, wcslen(own_line), split)) abnormal_stop();
  // A module path that the system cannot give whole would name another program: never go
  // on with it.
  const wchar_t* module_path = read_module_path();
  if (module_path == nullptr) abnormal_stop();
  return write_child_command_line(split.arguments, split.count, module_path);
}

wchar_t* write_child_command_line(const wchar_t* const* arguments, size_t count, const wchar_t* module_path) {
  WideBuffer line = empty_buffer(command_line, kCommandLineUnits);
  append_command_line(module_path, arguments, count, [&line](wchar_t unit) { bounded_append(line, unit); });
  return command_line;
}

}  // namespace onefile
