#include "child/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include "base/bounded_copy.h"
#include "base/messages.h"
#include "base/report.h"
#include "paths/executable_path.h"

namespace onefile {
namespace {

// Handed to CreateProcessW, which may write to it, so it is no constant.
wchar_t command_line[kCommandLineUnits];

// Space, tab, line feed, vertical tab and the double quote; a carriage return alone
// splits nothing, so it needs no quotes.
constexpr wchar_t kQuotingSet[] = L" \t\n\v\"";

void append_backslashes(WideBuffer& line, size_t count) {
  for (size_t i = 0; i < count; ++i) bounded_append(line, L'\\');
}

// Backslashes are literal unless a quote follows them: before a quote, and before the
// closing quote, each one is doubled.
void append_quoted_argument(WideBuffer& line, const wchar_t* argument) {
  if (*argument != L'\0' && wcspbrk(argument, kQuotingSet) == nullptr) {
    bounded_append(line, argument);
    return;
  }
  bounded_append(line, L'"');
  for (const wchar_t* at = argument;;) {
    size_t backslashes = wcsspn(at, L"\\");
    wchar_t next = at[backslashes];
    if (next == L'\0') {
      append_backslashes(line, 2 * backslashes);
      break;
    }
    append_backslashes(line, next == L'"' ? 2 * backslashes + 1 : backslashes);
    bounded_append(line, next);
    at += backslashes + 1;
  }
  bounded_append(line, L'"');
}

}  // namespace

wchar_t* build_child_command_line() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  // Without the split arguments the child cannot get them, so it must not start: the
  // run ends as a launch that failed, with the system's reason.
  if (arguments == nullptr) report_system_error(kLaunchError, GetLastError());
  // A module path that the system cannot give whole would name another program: never go
  // on with it.
  const wchar_t* module_path = read_module_path();
  if (module_path == nullptr) abnormal_stop();
  return write_child_command_line(arguments, count, module_path);
}

wchar_t* write_child_command_line(wchar_t** arguments, int count, const wchar_t* module_path) {
  WideBuffer line = empty_buffer(command_line, kCommandLineUnits);
  arguments[0] = const_cast<wchar_t*>(module_path);
  for (int i = 0; i < count; ++i) {
    if (i > 0) bounded_append(line, L' ');
    append_quoted_argument(line, arguments[i]);
  }
  return command_line;
}

}  // namespace onefile
