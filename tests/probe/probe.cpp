// The probe child: a program the tests pack as the first entry. It reports what it was
// started with, then sleeps and exits as the environment tells it:
//   PROBE_REPORT     file to write the report to (default: standard output)
//   PROBE_SLEEP_MS   milliseconds to sleep before exiting
//   PROBE_EXIT_CODE  exit code, decimal or 0x-hex, any 32-bit value
//   PROBE_STDOUT, PROBE_STDERR  texts written to those handles as they are
//   PROBE_IGNORE_CTRL_C  when set, Ctrl+C on a shared console does not end the probe
//   PROBE_HOLD       a file to hold open until the probe exits, for reading and with read
//                    sharing only, as an application holds its data files; opened before
//                    the report is written
//
// The report is one "key=value" line per item; values escape "\" as "\\" and every unit
// outside printable ASCII as \uXXXX, so any argument survives the trip.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t value[32768];
  DWORD length = GetEnvironmentVariableW(name, value, 32768);
  return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
}

std::string escape(const std::wstring& text) {
  std::string out;
  for (wchar_t unit : text) {
    if (unit == L'\\') {
      out += "\\\\";
    } else if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(unit));
      out += hex;
    }
  }
  return out;
}

void line(std::string& report, const std::string& key, const std::wstring& value) {
  report += key + "=" + escape(value) + "\n";
}

bool present(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

void write_text(DWORD which, const std::wstring& text) {
  if (text.empty() || !present(which)) return;
  std::string narrow(text.begin(), text.end());
  DWORD written;
  WriteFile(GetStdHandle(which), narrow.data(), static_cast<DWORD>(narrow.size()), &written, nullptr);
}

}  // namespace

int wmain() {
  if (!variable(L"PROBE_IGNORE_CTRL_C").empty()) SetConsoleCtrlHandler(nullptr, TRUE);
  std::wstring hold = variable(L"PROBE_HOLD");
  if (!hold.empty()) CreateFileW(hold.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  std::string report;
  line(report, "pid", std::to_wstring(GetCurrentProcessId()));
  line(report, "command_line", GetCommandLineW());
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  line(report, "argc", std::to_wstring(count));
  for (int i = 0; i < count; ++i) line(report, "argv", arguments[i]);
  wchar_t buffer[32768];
  GetCurrentDirectoryW(32768, buffer);
  line(report, "cwd", buffer);
  GetModuleFileNameW(nullptr, buffer, 32768);
  line(report, "module", buffer);
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    if (_wcsnicmp(entry, L"MORVIK_", 7) == 0) line(report, "env", entry);
  }
  FreeEnvironmentStringsW(block);
  line(report, "stdin", present(STD_INPUT_HANDLE) ? L"present" : L"absent");
  line(report, "stdout", present(STD_OUTPUT_HANDLE) ? L"present" : L"absent");
  line(report, "stderr", present(STD_ERROR_HANDLE) ? L"present" : L"absent");

  std::wstring report_path = variable(L"PROBE_REPORT");
  if (report_path.empty()) {
    write_text(STD_OUTPUT_HANDLE, std::wstring(report.begin(), report.end()));
  } else {
    // Written aside and renamed, so a test waiting for the report never reads half of it.
    std::wstring partial = report_path + L".partial";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written;
    WriteFile(file, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(partial.c_str(), report_path.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  write_text(STD_OUTPUT_HANDLE, variable(L"PROBE_STDOUT"));
  write_text(STD_ERROR_HANDLE, variable(L"PROBE_STDERR"));

  std::wstring sleep_ms = variable(L"PROBE_SLEEP_MS");
  if (!sleep_ms.empty()) Sleep(wcstoul(sleep_ms.c_str(), nullptr, 10));
  std::wstring exit_code = variable(L"PROBE_EXIT_CODE");
  ExitProcess(exit_code.empty() ? 0 : wcstoul(exit_code.c_str(), nullptr, 0));
}
