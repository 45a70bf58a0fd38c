// The checking child: packed as the first entry together with "manifest.txt", it checks
// every file of its tree against the manifest and reports what it found. The manifest is
// one line per file, "size crc32 name" (decimal, hex, UTF-8 name relative to the tree),
// after a first line with the number of files; names hold no blanks.
//
// Exit code: 0 when every file matches; 10 when the manifest is missing or incomplete;
// 11 when a file is missing, shorter, longer or different. Standard output names each
// problem.
#include <windows.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

bool read_whole(const std::wstring& path, std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes.clear();
  char block[65536];
  DWORD got;
  while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) bytes.append(block, got);
  CloseHandle(file);
  return true;
}

std::wstring widen(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                  static_cast<int>(out.size()));
  out.resize(units);
  return out;
}

}  // namespace

int wmain() {
  wchar_t module[32768];
  GetModuleFileNameW(nullptr, module, 32768);
  std::wstring tree = module;
  tree.resize(tree.find_last_of(L'\\'));

  std::string manifest;
  if (!read_whole(tree + L"\\manifest.txt", manifest)) {
    printf("manifest missing\n");
    return 10;
  }
  std::istringstream lines(manifest);
  size_t expected = 0, listed = 0, problems = 0;
  lines >> expected;
  unsigned long long size;
  std::string crc_text, name;
  while (lines >> size >> crc_text >> name) {
    ++listed;
    std::string bytes;
    std::wstring path = tree + L"\\" + widen(name);
    if (!read_whole(path, bytes)) {
      printf("missing: %s\n", name.c_str());
      ++problems;
      continue;
    }
    uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
    if (bytes.size() != size || crc != strtoul(crc_text.c_str(), nullptr, 16)) {
      printf("differs: %s (%zu of %llu bytes)\n", name.c_str(), bytes.size(), size);
      ++problems;
    }
  }
  if (listed != expected || expected == 0) {
    printf("manifest incomplete: %zu of %zu files listed\n", listed, expected);
    return 10;
  }
  return problems == 0 ? 0 : 11;
}
