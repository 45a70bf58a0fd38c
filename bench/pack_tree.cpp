// Packs a folder into a launcher for the benchmarks: the main program first, then every
// other file of the folder in name order. It stands in for the packer until that is in
// this tree, with the packer's command line, so bench/run.sh swaps one for the other in
// one line.
//
//   bench-pack APP_DIR --main NAME -o OUT.exe --stub STUB.exe [--level L] [--window-log N]
//
// The window is the smallest power of two that holds the entry list, at most 2^N
// (default 2^27), as the packer chooses it.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "packer/payload_builder.h"
#include "payload/payload_format.h"

namespace {

// Reads a file with a single ReadFile call. The size is cast to a 32-bit DWORD for that call but
// compared in full afterwards, so a file of 4 GiB or more ends in the exception and is not cut
// short.
std::string read_whole(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open a source file");
  LARGE_INTEGER size;
  GetFileSizeEx(file, &size);
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  // An empty file skips the read and counts as success. The result is kept in ok so that the
  // handle is closed before a throw.
  bool ok = bytes.empty() || (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
                              got == bytes.size());
  CloseHandle(file);
  if (!ok) throw std::runtime_error("cannot read a source file");
  return bytes;
}

// Walks the tree depth first and appends paths relative to root, such as sub\a.dll; folders
// themselves are not listed. A folder that cannot be searched adds nothing and raises no error.
void collect(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>& names) {
  WIN32_FIND_DATAW found;
  std::wstring pattern = root + (relative.empty() ? L"" : L"\\" + relative) + L"\\*";
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = found.cFileName;
    // In a do-while, continue still evaluates the condition, so the search moves on. Without this
    // test the recursion would enter the same folder again and again.
    if (name == L"." || name == L"..") continue;
    std::wstring path = relative.empty() ? name : relative + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      collect(root, path, names);
    } else {
      names.push_back(path);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Counts up from 10, which is thus the least result even when largest is smaller. A list of
// 3,000,000 bytes gives 22, since 2^21 is 2,097,152 and 2^22 is 4,194,304; with largest at 20 it
// gives 20.
int window_log_for(size_t list_bytes, int largest) {
  int log = 10;
  while (log < largest && (size_t{1} << log) < list_bytes) ++log;
  return log;
}

// Copies the stub over any existing output, then adds the payload to the copy, so the stub itself
// stays unchanged.
void attach(const std::wstring& stub, const std::string& payload, const std::wstring& output) {
  if (!CopyFileW(stub.c_str(), output.c_str(), FALSE)) throw std::runtime_error("cannot copy the stub");
  HANDLE update = BeginUpdateResourceW(output.c_str(), FALSE);
  // The calls run in this order and stop at the first failure; the resource reaches the file only
  // when EndUpdateResourceW succeeds.
  if (update == nullptr ||
      !UpdateResourceW(update, RT_RCDATA, MAKEINTRESOURCEW(onefile::kPayloadResourceId),
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), const_cast<char*>(payload.data()),
                       static_cast<DWORD>(payload.size())) ||
      !EndUpdateResourceW(update, FALSE)) {
    throw std::runtime_error("cannot add the payload resource");
  }
}

int run(int argc, wchar_t** argv) {
  std::wstring stub, main_name, source, output;
  int level = 9, largest_window = onefile::kMaxWindowLog;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == L"--stub" && has_value) {
      stub = argv[++i];
    } else if (arg == L"--main" && has_value) {
      main_name = argv[++i];
    } else if (arg == L"-o" && has_value) {
      output = argv[++i];
    } else if (arg == L"--level" && has_value) {
      level = _wtoi(argv[++i]);
    } else if (arg == L"--window-log" && has_value) {
      largest_window = _wtoi(argv[++i]);
    } else {
      // Whatever matches no option with a value becomes the source folder, and the last such
      // argument wins.
      source = arg;
    }
  }
  if (stub.empty() || main_name.empty() || source.empty() || output.empty()) {
    fprintf(stderr, "usage: bench-pack APP_DIR --main NAME -o OUT --stub STUB [--level L] [--window-log N]\n");
    return 2;
  }
  std::vector<std::wstring> names;
  collect(source, L"", names);
  // The order of a directory search depends on the file system; sorting makes the entry order
  // repeatable.
  std::sort(names.begin(), names.end());
  std::vector<onefile::PayloadEntry> entries;
  entries.push_back({std::u16string(main_name.begin(), main_name.end()), read_whole(source + L"\\" + main_name)});
  for (const std::wstring& name : names) {
    // The main program is already the first entry. The comparison is exact, so --main needs the
    // same case and backslashes as the collected path.
    if (name == main_name) continue;
    entries.push_back({std::u16string(name.begin(), name.end()), read_whole(source + L"\\" + name)});
  }
  std::string list = onefile::build_entry_list(entries);
  size_t count = entries.size();
  // The list holds its own bytes, so the file contents are released before compression needs
  // memory; the count is taken first for the final line.
  entries.clear();
  onefile::FrameOptions options;
  options.level = level;
  options.window_log = window_log_for(list.size(), largest_window);
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  options.threads = static_cast<int>(system.dwNumberOfProcessors);
  std::string payload = onefile::wrap_payload(onefile::compress_frame(list, options));
  attach(stub, payload, output);
  printf("%zu entries, %zu bytes listed, payload %zu bytes, window log %d\n", count, list.size(), payload.size(),
         options.window_log);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    fprintf(stderr, "bench-pack: %s\n", error.what());
    return 1;
  }
}
