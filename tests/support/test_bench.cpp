/*
 * Makes launchers by adding resources to a stub, runs programs under chosen conditions and reads
 * back what they wrote. A run is start_program followed by finish_program: the first sends output
 * to numbered files in the scratch folder, the second waits for the end and then reads them. The
 * scratch folder is named after the running test, so starting a program needs a current test. Some
 * helpers throw on a Windows error, while others record a test failure and go on.
 */
#include "tests/support/test_bench.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "format/file_record.h"
#include "packer/payload_writing/entry_index_writer.h"
#include "packer/payload_writing/payload_resource.h"
#include "packer/pe/resource_writer.h"
#include "paths/environment.h"
#include "tests/support/build_files.h"

namespace onefile::test {
namespace {

std::wstring windows_path(std::wstring path) {
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + " failed with Windows error " + std::to_string(GetLastError()));
}

// Walks the tree depth first and adds files only, so an empty folder leaves no trace. `relative`
// is empty at the top and grows by one name per level, which gives paths such as "a\b.txt".
void collect_tree(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>& files) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(join(join(root, relative), L"*").c_str(), &found);
  // A folder that is missing or cannot be searched counts as empty.
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring path = relative.empty() ? name : join(relative, name);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      collect_tree(root, path, files);
    } else {
      files.push_back(path);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

std::wstring upper(std::wstring text) {
  for (wchar_t& unit : text) unit = towupper(unit);
  return text;
}

// The environment block for CreateProcessW: this process's, with the changes applied,
// sorted by name as Windows expects. A launcher's failure shows no error box unless a
// test clears the off switch: the tests that start launchers with no standard handles,
// or stale ones, look for the message on those and for the exit status alone.
std::wstring environment_block(const RunOptions& options, const std::wstring& temp) {
  // Windows ignores case in variable names, so the upper-case form is the key: setting "Path"
  // replaces an inherited "PATH" instead of adding a second one, and the later spelling is passed
  // on. The map's order also does the sorting.
  std::map<std::wstring, std::pair<std::wstring, std::wstring>> variables;  // upper name -> name, value
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    std::wstring text = entry;
    // The search starts at 1 because Windows keeps entries such as "=C:=C:\dir", whose names begin
    // with an equals sign; this one's name is "=C:".
    size_t equals = text.find(L'=', 1);
    if (equals == std::wstring::npos) continue;
    std::wstring name = text.substr(0, equals);
    variables[upper(name)] = {name, text.substr(equals + 1)};
  }
  FreeEnvironmentStringsW(block);
  // The order from here on decides who wins: these values replace inherited ones, the test's
  // settings replace these, and removals come last, so a name both set and unset is absent.
  variables[L"TMP"] = {L"TMP", temp};
  variables[L"TEMP"] = {L"TEMP", temp};
  const std::wstring no_error_dialog = widen(kNoErrorDialogVariable);
  variables[upper(no_error_dialog)] = {no_error_dialog, L"1"};
  for (const auto& [name, value] : options.set_environment) variables[upper(name)] = {name, value};
  for (const std::wstring& name : options.unset_environment) variables.erase(upper(name));
  std::wstring result;
  for (const auto& [key, variable] : variables) {
    result += variable.first + L"=" + variable.second;
    result.push_back(L'\0');
  }
  // A zero ends each entry and one more ends the block, as in A=1, zero, B=2, zero, zero.
  result.push_back(L'\0');
  return result;
}

HANDLE inheritable_file(const std::wstring& path, DWORD access, DWORD disposition) {
  // TRUE makes the handle inheritable, without which the started program could not use it as a
  // standard handle.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition, 0, nullptr);
  check(file != INVALID_HANDLE_VALUE, "opening " + narrow(path));
  return file;
}

std::wstring unescape(const std::string& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(static_cast<unsigned char>(text[i]));
    } else if (text[i + 1] == '\\') {
      out.push_back(L'\\');
      ++i;
    } else {
      out.push_back(static_cast<wchar_t>(std::stoul(text.substr(i + 2, 4), nullptr, 16)));
      // Five here and one from the loop step over the six characters of the escape.
      i += 5;
    }
  }
  return out;
}

// The running test's scratch folder, created if missing but not emptied.
std::wstring scratch_path() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::wstring name = widen(std::string(info->test_suite_name()) + "." + info->name());
  // Parameterized tests have slashes in their names, which would be read as folders:
  // "All/Quoting.Case/0" becomes "All.Quoting.Case.0".
  std::replace(name.begin(), name.end(), L'/', L'.');
  std::wstring root = windows_path(kScratchRoot);
  // This also fails when the folder is already there, which is fine, so the result is not looked
  // at.
  CreateDirectoryW(root.c_str(), nullptr);
  std::wstring directory = join(root, name);
  CreateDirectoryW(directory.c_str(), nullptr);
  return directory;
}

// Numbers the runs of this test program, so that several runs in one test write to different
// output files; atomic, so that two threads cannot draw the same number.
std::atomic<int> run_count;

}  // namespace

// Call this before the test's first run: captured output goes to the same folder and would be
// deleted with the rest.
std::wstring scratch_directory() {
  std::wstring directory = scratch_path();
  remove_tree(directory);
  CreateDirectoryW(directory.c_str(), nullptr);
  return directory;
}

std::wstring stub_path() { return windows_path(kStubLauncher); }
std::wstring probe_path() { return windows_path(kProbeChild); }
std::wstring built_file(const std::wstring& target_file) { return windows_path(target_file); }

std::wstring system_file(const std::wstring& name) {
  wchar_t directory[MAX_PATH];
  UINT length = GetSystemDirectoryW(directory, MAX_PATH);
  return join(std::wstring(directory, length), name);
}

std::wstring join(const std::wstring& directory, const std::wstring& name) { return directory + L"\\" + name; }

std::wstring target_for(const std::wstring& scratch, size_t length) {
  std::wstring target = join(scratch, L"t");
  // The 6 is the length of "\f.bin". With a scratch path of 40 units and a length of 100, the
  // target starts with 42 units, 100 - 6 - 42 = 52 more bring it to 94, and the file's path comes
  // to 100. A length below the start plus 6 would wrap to a huge count.
  target.append(length - 6 - target.size(), L'd');
  return target;
}

std::string read_file(const std::wstring& path) {
  // All sharing is allowed, so a file that another process still holds open for writing can be
  // read, if that process shares it too.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  check(file != INVALID_HANDLE_VALUE, "opening " + narrow(path));
  std::string bytes;
  char block[65536];
  // At the end of the file ReadFile succeeds with a count of zero, so the count has to end the
  // loop.
  DWORD got;
  while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) bytes.append(block, got);
  CloseHandle(file);
  return bytes;
}

void write_file(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  check(file != INVALID_HANDLE_VALUE, "creating " + narrow(path));
  DWORD written = 0;
  bool ok = bytes.empty() || WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  // Closed before the result is checked, so that the exception leaves no handle open.
  CloseHandle(file);
  check(ok && written == bytes.size(), "writing " + narrow(path));
}

void remove_tree(const std::wstring& directory) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(join(directory, L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring path = join(directory, name);
    // DeleteFileW refuses a read-only file, so the attributes are reset first.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // RemoveDirectoryW takes only an empty folder, so the contents have to go first.
      remove_tree(path);
      RemoveDirectoryW(path.c_str());
    } else {
      DeleteFileW(path.c_str());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// True for a folder as well as for a file.
bool file_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring short_form(const std::wstring& path) {
  // Without a buffer the call returns the size including the final zero, and with one the length
  // without it, so the resize drops that zero: 5 and then 4 for "C:\a". A failure gives 0 and so
  // an empty result, which fails the test.
  std::wstring result(GetShortPathNameW(path.c_str(), nullptr, 0), L'\0');
  result.resize(GetShortPathNameW(path.c_str(), result.data(), static_cast<DWORD>(result.size())));
  EXPECT_FALSE(result.empty()) << "no short form of " << narrow(path);
  return result;
}

FILETIME last_write(const std::wstring& path) {
  // Zeroed, so that a failed query returns a time of zero and not leftover memory.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) << narrow(path);
  return data.ftLastWriteTime;
}

void set_last_write(const std::wstring& path, const FILETIME& time) {
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, and
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself and not what it leads to.
  HANDLE item = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // ASSERT_NE leaves the function on failure, so the calls below never get an invalid handle. It
  // needs a function that returns void.
  ASSERT_NE(item, INVALID_HANDLE_VALUE) << narrow(path);
  EXPECT_TRUE(SetFileTime(item, nullptr, nullptr, &time)) << narrow(path);
  CloseHandle(item);
}

std::vector<std::wstring> list_tree(const std::wstring& directory) {
  std::vector<std::wstring> files;
  collect_tree(directory, L"", files);
  // The launchers' own files, the lock file beside a target and the metadata check's file
  // record in it, are no files a run unpacks or leaves behind by mistake; their tests look
  // for them by name.
  files.erase(std::remove_if(files.begin(), files.end(),
                             [](const std::wstring& file) {
                               // For a file at the top rfind gives npos, and npos + 1 wraps to 0,
                               // so the whole path is taken as the name; "sub\x.txt" gives
                               // "x.txt".
                               std::wstring name = file.substr(file.rfind(L'\\') + 1);
                               return name == L".onefile.lock" || name == kFileRecordName ||
                                      name == kFileRecordWritingName;
                             }),
              files.end());
  std::sort(files.begin(), files.end());
  return files;
}

std::wstring make_launcher(const std::string& payload, const std::wstring& output, const std::wstring& stub) {
  return make_launcher_with_index(payload, entry_index_of_payload(payload), output, stub);
}

std::wstring make_launcher_with_index(const std::string& payload, const std::optional<std::string>& index,
                                      const std::wstring& output, const std::wstring& stub) {
  // Without an index this stays empty, and the payload is the only resource handed over.
  std::vector<KeyedResource> beside;
  if (index) beside.push_back({kEntryIndexResourceKey, *index});
  std::ostringstream packed;
  write_with_resources(read_file(stub), kPayloadResourceKey, payload, beside, {}, packed);
  write_file(output, packed.str());
  return output;
}

std::wstring make_launcher_with_windows_api(const std::string& payload, const std::wstring& output,
                                            const std::wstring& stub) {
  check(CopyFileW(stub.c_str(), output.c_str(), FALSE), "copying the stub");
  // FALSE keeps the resources the stub already has.
  HANDLE update = BeginUpdateResourceW(output.c_str(), FALSE);
  check(update != nullptr, "BeginUpdateResourceW");
  check(UpdateResourceW(update, RT_RCDATA, MAKEINTRESOURCEW(27), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                        const_cast<char*>(payload.data()), static_cast<DWORD>(payload.size())),
        "UpdateResourceW");
  // FALSE means the changes are not discarded; the file gets its new resource only with this call.
  check(EndUpdateResourceW(update, FALSE), "EndUpdateResourceW");
  return output;
}

RunOptions in_temp(const std::wstring& temp_directory) {
  RunOptions options;
  options.temp_directory = temp_directory;
  return options;
}

RunResult run_program(const std::wstring& program, const RunOptions& options) {
  StartedProgram started = start_program(program, options);
  // The timeout starts counting only when this callback returns. The handle is closed by
  // finish_program, so the callback must not close it.
  if (options.while_running) options.while_running(started.process);
  return finish_program(started, options.timeout_ms);
}

StartedProgram start_program(const std::wstring& program, const RunOptions& options) {
  // Not scratch_directory(), which would delete the files the test has already put there.
  std::wstring scratch = scratch_path();
  std::wstring temp = options.temp_directory.empty() ? join(scratch, L"temp") : options.temp_directory;
  CreateDirectoryW(temp.c_str(), nullptr);
  std::wstring run = std::to_wstring(++run_count);
  StartedProgram started;
  started.captured = !options.without_std_handles;
  started.out_path = join(scratch, L"run" + run + L"-stdout.txt");
  started.err_path = join(scratch, L"run" + run + L"-stderr.txt");

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // With this flag the program gets exactly the three handles set below, even when they are null,
  // as in a run without standard handles.
  startup.dwFlags = STARTF_USESTDHANDLES;
  HANDLE in = nullptr, out = nullptr, err = nullptr;
  if (started.captured) {
    in = options.standard_input != nullptr ? options.standard_input : inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
    out = options.standard_output != nullptr ? options.standard_output
                                             : inheritable_file(started.out_path, GENERIC_WRITE, CREATE_ALWAYS);
    // The empty path tells finish_program that there is no output file to read.
    if (options.standard_output != nullptr) started.out_path.clear();
    err = inheritable_file(started.err_path, GENERIC_WRITE, CREATE_ALWAYS);
  }
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;

  // CreateProcessW takes the program from its first parameter, so this first word only decides
  // what the program sees as its own name. The quotes keep a path with spaces in one piece.
  std::wstring line = options.program_name.empty() ? L"\"" + program + L"\"" : options.program_name;
  if (!options.arguments.empty()) line += L" " + options.arguments;
  std::wstring environment = environment_block(options, temp);
  std::wstring cwd = options.working_directory.empty() ? scratch : options.working_directory;
  PROCESS_INFORMATION process{};
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (options.job != nullptr ? CREATE_SUSPENDED : 0);
  // The transient failure of a start under Wine (test_bench.h) is retried.
  BOOL created = FALSE;
  DWORD create_error = 0;
  // Attempts count from 0 to kTransientStartRetries, so with 5 retries there are at most six
  // starts. Any error but ERROR_INTERNAL_ERROR ends the loop at once.
  for (int attempt = 0;; ++attempt) {
    created = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, environment.data(),
                             cwd.c_str(), &startup, &process);
    // Saved at once, because the printing and closing below may change the last error.
    create_error = GetLastError();
    if (created || create_error != ERROR_INTERNAL_ERROR || attempt == kTransientStartRetries) break;
    std::cout << "test bench: starting " << narrow(program) << " failed with " << create_error << ", retry "
              << attempt + 1 << " of " << kTransientStartRetries << "\n";
    Sleep(kTransientStartPauseMs);
  }
  // A started program has its own copies by now. Closing these before the throw below keeps a
  // failed start from leaking them; handles given by the caller stay open.
  for (HANDLE handle : {in, out, err}) {
    if (handle != nullptr && handle != options.standard_input && handle != options.standard_output) CloseHandle(handle);
  }
  if (!created) throw std::runtime_error("CreateProcessW of " + narrow(program) + " failed: " + std::to_string(create_error));
  if (options.job != nullptr) {
    // Suspended until it is in the job, so nothing it starts can escape the job.
    if (!AssignProcessToJobObject(options.job, process.hProcess)) {
      DWORD error = GetLastError();
      // The program is still suspended and nobody would resume it, so it is ended here.
      TerminateProcess(process.hProcess, 0xDEAD);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      throw std::runtime_error("AssignProcessToJobObject failed: " + std::to_string(error));
    }
    ResumeThread(process.hThread);
  }
  CloseHandle(process.hThread);
  // The process handle passes to the caller, and finish_program closes it.
  started.process = process.hProcess;
  started.process_id = process.dwProcessId;
  return started;
}

// Call this once for each started program, since it closes the process handle.
RunResult finish_program(StartedProgram& started, DWORD timeout_ms) {
  RunResult result;
  result.process_id = started.process_id;
  if (WaitForSingleObject(started.process, timeout_ms) != WAIT_OBJECT_0) {
    result.timed_out = true;
    TerminateProcess(started.process, 0xDEAD);
    // TerminateProcess returns before the process is gone; without this wait the exit code could
    // still read as STILL_ACTIVE.
    WaitForSingleObject(started.process, INFINITE);
  }
  GetExitCodeProcess(started.process, &result.exit_code);
  CloseHandle(started.process);
  started.process = nullptr;
  if (started.captured) {
    if (!started.out_path.empty()) result.out = read_file(started.out_path);
    result.err = read_file(started.err_path);
  }
  return result;
}

// Reads one key=value pair per line. Each argv line adds an argument, in order, and each env line
// a variable; for the other keys the last line wins. Lines without an equals sign and unknown keys
// are passed over.
ProbeReport parse_probe_report(const std::string& text) {
  ProbeReport report;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts; `start` then moves past the end and stops the
    // loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only the first equals sign splits the line, so "argv=a=b" gives the argument "a=b".
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    std::wstring value = unescape(line.substr(equals + 1));
    if (key == "command_line") report.command_line = value;
    if (key == "argv") report.argv.push_back(value);
    if (key == "cwd") report.cwd = value;
    if (key == "module") report.module = value;
    if (key == "pid") report.pid = std::stoul(narrow(value));
    if (key == "stdin") report.has_stdin = value == L"present";
    if (key == "stdout") report.has_stdout = value == L"present";
    if (key == "stderr") report.has_stderr = value == L"present";
    if (key == "env") {
      // The value is itself a name and a value: "env=MORVIK_X=1=2" stores "1=2" under "MORVIK_X".
      size_t split = value.find(L'=');
      report.morvik[value.substr(0, split)] = value.substr(split + 1);
    }
  }
  return report;
}

ProbeReport wait_for_probe_report(const std::wstring& path) {
  ProbeReport report;
  // A pid other than 0 is the sign that the report has come, so a file that does not show it yet
  // is read afresh on the next try. 3000 tries of 20 ms make the minute.
  for (int tries = 0; tries < 3000 && report.pid == 0; ++tries) {
    Sleep(20);
    if (file_exists(path)) report = parse_probe_report(read_file(path));
  }
  return report;
}

// The line should begin with a program name, because CommandLineToArgvW splits the first word by
// simpler rules, in which a backslash does not escape a quote.
std::vector<std::wstring> split_command_line(const std::wstring& line) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> result(arguments, arguments + count);
  // The pointers and their texts are one block, so this single call frees them all, after the
  // vector has copied the texts.
  LocalFree(arguments);
  return result;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  // The first call only measures and the second fills. Passing the length keeps a final zero out
  // of the result: one unit 0x00FC gives two bytes. A length of 0 is an error to this function,
  // hence the early return.
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(bytes, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  // Measured and then filled as in narrow(); a character above U+FFFF takes four bytes and becomes
  // two units.
  int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(units, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), units);
  return out;
}

}  // namespace onefile::test
