// The Windows-side test bench: scratch folders, launchers made from payload bytes, and
// programs run with a chosen environment, their output captured and exit code read whole.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace onefile::test {

/// The freshly emptied scratch folder of the running test (one per test, in the build tree).
std::wstring scratch_directory();

/// Files the build made: the stub launcher, the probe child, and any other target file.
std::wstring stub_path();
std::wstring probe_path();
std::wstring built_file(const std::wstring& target_file);
/// A file (or a pattern) in Windows' system folder.
std::wstring system_file(const std::wstring& name);

std::wstring join(const std::wstring& directory, const std::wstring& name);

/// A target directory below `scratch` that makes the full path of "f.bin" in it exactly
/// `length` units long, for the edge of the path buffer.
std::wstring target_for(const std::wstring& scratch, size_t length);
std::string read_file(const std::wstring& path);
void write_file(const std::wstring& path, const std::string& bytes);
bool file_exists(const std::wstring& path);
/// The path with every component that has a short name in its short form.
std::wstring short_form(const std::wstring& path);
/// When the file or folder was last written; a failed query fails the running test.
FILETIME last_write(const std::wstring& path);
/// Sets the last-write time of the file or folder itself (never of what a link in its
/// place leads to); a failure fails the running test.
void set_last_write(const std::wstring& path, const FILETIME& time);
/// A last-write time long past (in 1981), which no file a test writes has of itself.
constexpr FILETIME kOldTime{0x12345678, 0x01A00000};
/// Every file under `directory`, as paths relative to it, sorted; the launchers' own files
/// (the lock file .onefile.lock and the metadata check's record) left out.
std::vector<std::wstring> list_tree(const std::wstring& directory);
/// Deletes everything under `directory`, read-only files included; keeps the folder itself.
void remove_tree(const std::wstring& directory);

/// Writes `output`: a copy of `stub` with `payload` as resource 27, placed by the
/// packer's own PE resource writer, and beside it, as resource 28, the entry index the
/// packer would write for it (entry_index_of_payload) when the payload can be read to its
/// end marker and every entry is one an index can hold; returns `output`.
std::wstring make_launcher(const std::string& payload, const std::wstring& output,
                           const std::wstring& stub = stub_path());

/// The same with `index` as resource 28, whatever its bytes, or with no index at all
/// when `index` is nullopt.
std::wstring make_launcher_with_index(const std::string& payload, const std::optional<std::string>& index,
                                      const std::wstring& output, const std::wstring& stub = stub_path());

/// The same with the Windows resource update API (which cannot place an empty resource).
std::wstring make_launcher_with_windows_api(const std::string& payload, const std::wstring& output,
                                            const std::wstring& stub = stub_path());

struct RunOptions {
  std::wstring arguments;          // command-line text after the program name
  std::wstring program_name;       // first word of the command line; default: the quoted path
  std::wstring working_directory;  // default: the scratch folder
  std::wstring temp_directory;     // TMP and TEMP; default: <scratch>\temp
  // Changes to this process's environment. Every run gets MORVIK_ONEFILE_NO_ERROR_DIALOG=1
  // unless it is unset here, so that no launcher's failure waits on an error box.
  std::map<std::wstring, std::wstring> set_environment;
  std::vector<std::wstring> unset_environment;
  bool without_std_handles = false;
  HANDLE standard_input = nullptr;   // when set, read instead of NUL; the caller keeps it
  HANDLE standard_output = nullptr;  // when set, given instead of a captured file (`out` stays
                                     // empty), whatever its value; the caller keeps it
  DWORD timeout_ms = 120000;
  std::function<void(HANDLE process)> while_running;  // called once the program has started
  HANDLE job = nullptr;  // when set, the program runs in this job from its first instruction
};

struct RunResult {
  DWORD exit_code = 0;
  DWORD process_id = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

/// Options that set only the temporary folder (TMP and TEMP), the one most runs choose.
RunOptions in_temp(const std::wstring& temp_directory);

/// Under Wine a process start fails now and then with ERROR_INTERNAL_ERROR (about one in
/// 400, more often right after a process was killed); the same start moments later
/// succeeds. Such a start is tried again this many times, this far apart.
constexpr int kTransientStartRetries = 5;
constexpr DWORD kTransientStartPauseMs = 100;

/// Runs the program with standard output and error captured to files of the scratch
/// folder, and waits for it; a run that outlasts the timeout is terminated. A start that
/// fails as above is retried, and each retry said in the test's output.
RunResult run_program(const std::wstring& program, const RunOptions& options = {});

/// A program started by start_program and not yet waited for.
struct StartedProgram {
  HANDLE process = nullptr;
  DWORD process_id = 0;
  bool captured = false;
  std::wstring out_path, err_path;  // out_path is empty when standard_output was given
};

/// Starts the program as run_program does, without waiting for it.
StartedProgram start_program(const std::wstring& program, const RunOptions& options = {});

/// Waits for a started program up to `timeout_ms` (terminating it after that), reads its
/// exit code and captured output, and releases its handle.
RunResult finish_program(StartedProgram& started, DWORD timeout_ms);

/// What the probe child reported.
struct ProbeReport {
  std::wstring command_line;
  std::vector<std::wstring> argv;
  std::wstring cwd;
  std::wstring module;
  DWORD pid = 0;
  std::map<std::wstring, std::wstring> morvik;  // every MORVIK_ variable
  bool has_stdin = false, has_stdout = false, has_stderr = false;
};
ProbeReport parse_probe_report(const std::string& text);

/// The arguments a program reads from this command line, split by CommandLineToArgvW.
std::vector<std::wstring> split_command_line(const std::wstring& line);
/// Waits (up to a minute) until a probe started with PROBE_REPORT=`path` has written its
/// report, so it is running, and returns the report; pid stays 0 if it never came.
ProbeReport wait_for_probe_report(const std::wstring& path);

/// Checks `condition` every millisecond until it holds (true) or `limit_ms` have passed
/// (false).
template <typename Condition>
bool wait_until(Condition condition, DWORD limit_ms) {
  DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > limit_ms) return false;
    Sleep(1);
  }
  return true;
}

std::string narrow(const std::wstring& text);  // UTF-8
std::wstring widen(const std::string& text);   // from UTF-8

}  // namespace onefile::test
