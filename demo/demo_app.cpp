// The demo application: a small Windows program that shows where it runs from, what it
// was given, and the data files it finds beside it, with the time each was written.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Converts UTF-16 to UTF-8 in two calls: the first only measures, the second writes. The length -1
// makes both count the terminating null, so "abc" measures 4 bytes and gives a string of 3, with
// the null landing on the string's own terminator. A failed measurement returns 0 and yields an
// empty string.
std::string narrow(const std::wstring& text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(bytes > 0 ? bytes - 1 : 0, '\0');
  if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), bytes, nullptr, nullptr);
  return out;
}

// Reads at most 199 bytes, so a longer line is cut there. An empty file gives a pair of quotes
// with nothing between them.
std::string first_line(const std::wstring& path) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) return "(cannot be read)";
  char line[200] = "";
  if (fgets(line, sizeof line, file) == nullptr) line[0] = '\0';
  fclose(file);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (char c : text) {
    // Bytes of 128 and up fail this test whether char is signed (negative, below 32) or unsigned
    // (above 126).
    if (c < 32 || c > 126) return "";  // no text to show
  }
  return "\"" + text + "\"";
}

// Prints every file below `directory` (relative to `root`) with its size, write time and first line.
int show_files(const std::wstring& root, const std::wstring& relative) {
  WIN32_FIND_DATAW found;
  std::wstring directory = relative.empty() ? root : root + L"\\" + relative;
  HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do {
    std::wstring name = found.cFileName;
    // In a do-while, continue still evaluates the condition, so the search moves on. Without this
    // skip the recursion would re-enter the same folder through ".".
    if (name == L"." || name == L"..") continue;
    std::wstring path = relative.empty() ? name : relative + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      count += show_files(root, path);
      continue;
    }
    SYSTEMTIME written;
    // The result is in UTC, not local time.
    FileTimeToSystemTime(&found.ftLastWriteTime, &written);
    std::printf("  %-28s %6lu bytes, written %02u:%02u:%02u.%03u  %s\n", narrow(path).c_str(), found.nFileSizeLow,
                written.wHour, written.wMinute, written.wSecond, written.wMilliseconds,
                first_line(root + L"\\" + path).c_str());
    ++count;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return count;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t module[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring self(module, length);
  // Drops the last separator too: "C:\Apps\run.exe" becomes "C:\Apps".
  std::wstring folder = self.substr(0, self.find_last_of(L'\\'));
  std::printf("onefile demo: running as %s\n", narrow(self).c_str());
  std::printf("arguments:");
  for (int i = 1; i < argc; ++i) std::printf(" [%s]", narrow(argv[i]).c_str());
  std::printf("\n");
  wchar_t parent[64];
  if (GetEnvironmentVariableW(L"MORVIK_ONEFILE_PARENT", parent, 64) > 0) {
    std::printf("started by the onefile launcher, process %s\n", narrow(parent).c_str());
  }
  std::printf("files beside me:\n");
  int count = show_files(folder, L"");
  std::printf("%d files\n", count);
  return 0;
}
