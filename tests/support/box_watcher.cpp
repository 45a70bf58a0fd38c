#include "tests/support/box_watcher.h"

#include <gtest/gtest.h>

#include <set>

namespace onefile::test {
namespace {

// The id of a message box's text: a static control, in Windows' box and in Wine's.
constexpr int kBoxTextId = 0xFFFF;
// How often the desktop's windows are looked at while the program runs.
constexpr DWORD kLookEveryMs = 5;
// Time for the box's thread to take the OK; a box that does not stays open until the
// program is ended.
constexpr UINT kCloseWaitMs = 5000;

struct Search {
  DWORD process_id;
  std::vector<HWND> boxes;
};

BOOL CALLBACK visit(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t class_name[16];
  // A box is made hidden and filled in before it is shown: only then is it what a user sees.
  if (owner == search->process_id && IsWindowVisible(window) && GetClassNameW(window, class_name, 16) > 0 &&
      wcscmp(class_name, L"#32770") == 0) {
    search->boxes.push_back(window);
  }
  return TRUE;
}

std::wstring text_of(HWND window) {
  std::wstring text(GetWindowTextLengthW(window) + 1, L'\0');
  text.resize(GetWindowTextW(window, text.data(), static_cast<int>(text.size())));
  return text;
}

}  // namespace

bool on_a_display() {
  wchar_t display[64];
  DWORD length = GetEnvironmentVariableW(L"DISPLAY", display, 64);
  if (length == 0 || length >= 64) {
    ADD_FAILURE() << "no DISPLAY: run the test under ctest with ONEFILE_TEST_WINDOWS=1, after cmake/wine-warm.sh";
    return false;
  }
  return true;
}

std::vector<ShownBox> watch_boxes(HANDLE process, DWORD limit_ms) {
  std::vector<ShownBox> shown;
  std::set<HWND> seen;
  Search search{GetProcessId(process), {}};
  DWORD start = GetTickCount();
  while (GetTickCount() - start < limit_ms) {
    // Looked at once more after the process has ended, for a box it showed just before.
    bool ended = WaitForSingleObject(process, kLookEveryMs) == WAIT_OBJECT_0;
    search.boxes.clear();
    EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
    for (HWND box : search.boxes) {
      if (!seen.insert(box).second) continue;
      shown.push_back({text_of(box), text_of(GetDlgItem(box, kBoxTextId))});
      DWORD_PTR answer = 0;
      SendMessageTimeoutW(box, WM_COMMAND, IDOK, 0, SMTO_ABORTIFHUNG, kCloseWaitMs, &answer);
    }
    if (ended) break;
  }
  return shown;
}

}  // namespace onefile::test
