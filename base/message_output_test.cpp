// Where a report's message goes, in-process: to standard error as text, and into the
// error box when it is lost there. The import seam answers GetProcAddress for user32's
// MessageBoxW, so that each box is recorded instead of shown, and for
// GetUserObjectInformationW, so that the window station can be one that nobody sees; and it
// answers GetConsoleProcessList, so that another process can share a console.
#include "base/message_output.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/error_box.h"
#include "tests/support/import_replacement.h"
#include "tests/support/test_bench.h"

namespace onefile {
namespace {

using GetProcAddressFunction = FARPROC(WINAPI*)(HMODULE, LPCSTR);
using ObjectInformationFunction = BOOL(WINAPI*)(HANDLE, int, void*, DWORD, DWORD*);
using ConsoleProcessesFunction = DWORD(WINAPI*)(DWORD*, DWORD);

struct RecordedBox {
  std::wstring text, title;
  UINT type;
};

std::vector<RecordedBox> boxes;
bool station_visible = true;
DWORD console_sharers = 0;  // other processes the seam adds to a console's list
GetProcAddressFunction real_proc_address;
ObjectInformationFunction real_object_information;
ConsoleProcessesFunction real_console_processes;

int WINAPI record_box(HWND, const wchar_t* text, const wchar_t* title, UINT type) {
  boxes.push_back({text, title != nullptr ? title : L"", type});
  return IDOK;
}

BOOL WINAPI object_information(HANDLE object, int index, void* information, DWORD bytes, DWORD* needed) {
  BOOL ok = real_object_information(object, index, information, bytes, needed);
  if (ok && index == UOI_FLAGS && !station_visible) static_cast<USEROBJECTFLAGS*>(information)->dwFlags &= ~WSF_VISIBLE;
  return ok;
}

FARPROC WINAPI proc_address(HMODULE module, LPCSTR name) {
  FARPROC real = real_proc_address(module, name);
  if (IS_INTRESOURCE(name) || real == nullptr) return real;
  if (strcmp(name, "MessageBoxW") == 0) return reinterpret_cast<FARPROC>(&record_box);
  if (strcmp(name, "GetUserObjectInformationW") == 0) {
    real_object_information = reinterpret_cast<ObjectInformationFunction>(real);
    return reinterpret_cast<FARPROC>(&object_information);
  }
  return real;
}

DWORD WINAPI console_processes(DWORD* list, DWORD count) {
  DWORD real = real_console_processes(list, count);
  return real == 0 ? 0 : real + console_sharers;
}

// Lines end with "\n" inside the launcher; a path in a message is UTF-8.
const char kMessage[] = "Error, first line\nsecond line naming 'C:\\t\xC3\xA9st \xE4\xB8\xAD\\a.exe'\n";
const wchar_t kBoxText[] = L"Error, first line\nsecond line naming 'C:\\t\u00e9st \u4e2d\\a.exe'";
const char kStreamText[] = "Error, first line\r\nsecond line naming 'C:\\t\xC3\xA9st \xE4\xB8\xAD\\a.exe'\r\n";

std::wstring own_file_name() {
  wchar_t path[MAX_PATH];
  std::wstring own(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  return own.substr(own.find_last_of(L'\\') + 1);
}

class MessageOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    real_proc_address = proc_address_seam_.original<GetProcAddressFunction>();
    real_console_processes = console_seam_.original<ConsoleProcessesFunction>();
    boxes.clear();
    station_visible = true;
    console_sharers = 0;
    set_error_box_allowed(true);
  }
  void TearDown() override {
    SetStdHandle(STD_ERROR_HANDLE, saved_error_);
    set_error_box_allowed(false);
  }

  HANDLE saved_error_ = GetStdHandle(STD_ERROR_HANDLE);
  test::ScopedImportReplacement proc_address_seam_{"KERNEL32.dll", "GetProcAddress",
                                                   reinterpret_cast<void*>(&proc_address)};
  test::ScopedImportReplacement console_seam_{"KERNEL32.dll", "GetConsoleProcessList",
                                              reinterpret_cast<void*>(&console_processes)};
};

HANDLE pipe_without_reader() {
  HANDLE read = nullptr, write = nullptr;
  EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 0));
  CloseHandle(read);
  return write;
}

HANDLE closed_handle() {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(event);
  return event;
}

// A console of this process's own, as a console program started from Explorer has; the
// test program has none of its own before. Under Wine such a console takes output only in
// a program on a display (ONEFILE_TEST_WINDOWS=1 in the ctest environment).
HANDLE own_console() {
  FreeConsole();
  EXPECT_TRUE(AllocConsole()) << GetLastError();
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  EXPECT_TRUE(GetConsoleMode(console, &mode)) << "no console that takes output: " << GetLastError();
  return console;
}

TEST_F(MessageOutput, ALostMessageIsShownInTheBoxWhereSomeoneCanSeeIt) {
  const struct {
    const char* what;
    std::function<HANDLE()> stream;
    bool allowed, station_visible;
    DWORD console_sharers;
    bool shown;
  } cases[] = {
      {"no handle", [] { return HANDLE(nullptr); }, true, true, 0, true},
      {"INVALID_HANDLE_VALUE", [] { return INVALID_HANDLE_VALUE; }, true, true, 0, true},
      {"a handle since closed", closed_handle, true, true, 0, true},
      {"a pipe whose reader is gone", pipe_without_reader, true, true, 0, true},
      {"a console of its own", own_console, true, true, 0, true},
      {"a console another process shares", own_console, true, true, 1, false},
      {"no handle, in a window station nobody sees", [] { return HANDLE(nullptr); }, true, false, 0, false},
      {"no handle, with the box turned off", [] { return HANDLE(nullptr); }, false, true, 0, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    boxes.clear();
    set_error_box_allowed(test.allowed);
    station_visible = test.station_visible;
    console_sharers = test.console_sharers;
    HANDLE stream = test.stream();
    SetStdHandle(STD_ERROR_HANDLE, stream);
    output_message(STD_ERROR_HANDLE, kMessage, strlen(kMessage));
    if (GetFileType(stream) == FILE_TYPE_PIPE || GetFileType(stream) == FILE_TYPE_CHAR) CloseHandle(stream);
    FreeConsole();
    EXPECT_EQ(boxes.size(), test.shown ? 1u : 0u);
    if (boxes.size() != 1) continue;
    EXPECT_EQ(boxes[0].text, kBoxText) << "the message without its final line end";
    EXPECT_EQ(boxes[0].title, own_file_name());
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(boxes[0].type & MB_TYPEMASK, static_cast<UINT>(MB_OK));
    EXPECT_NE(boxes[0].type & MB_TOPMOST, 0u);
  }
}

TEST_F(MessageOutput, AMessageAStreamTakesIsWrittenAsTextAndShowsNoBox) {
  std::wstring path = test::join(test::scratch_directory(), L"stderr.txt");
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  SetStdHandle(STD_ERROR_HANDLE, file);
  output_message(STD_ERROR_HANDLE, kMessage, strlen(kMessage));
  CloseHandle(file);
  EXPECT_EQ(test::read_file(path), kStreamText);
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace onefile
