// The message boxes a program shows, as a user meets them: found among the desktop's
// windows while the program runs, read, and closed with OK. Wine shows a window only on a
// display, and a program started under Wine takes its DISPLAY from the program that
// started it, whatever environment block it is given: the test program itself runs on the
// run's display (ONEFILE_TEST_WINDOWS=1 in its ctest environment, cmake/wine-run.sh).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace onefile::test {

/// A message box as it was on the screen.
struct ShownBox {
  std::wstring title;
  std::wstring text;
};

/// Whether this test program runs on a display, as its programs' windows need; fails the
/// running test when it does not.
bool on_a_display();

/// Looks at the desktop's windows from now until `process` ends or `limit_ms` pass: each
/// message box (class #32770) of the process's own that becomes visible is read, then
/// closed with OK. Returns them in the order they appeared.
std::vector<ShownBox> watch_boxes(HANDLE process, DWORD limit_ms);

}  // namespace onefile::test
