/*
 * Makes payload entries from the system folder's DLLs or from seeded random text, and checks a
 * directory against such a list: first all the names together, then each file's bytes.
 */
#include "tests/support/app_trees.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <random>

#include "tests/support/test_bench.h"

namespace onefile::test {

std::vector<PayloadEntry> system_dll_entries(size_t limit_bytes) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(system_file(L"*.dll").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  // The search returns names in the file system's order; sorting makes the cut at the limit pick
  // the same files.
  std::sort(names.begin(), names.end());
  std::vector<PayloadEntry> entries;
  size_t total = 0;
  for (const std::wstring& name : names) {
    std::string content = read_file(system_file(name));
    // Stops at the first DLL that does not fit, even if a later one would: sizes 60, 50, 10 with a
    // limit of 100 give only the first.
    if (total + content.size() > limit_bytes) break;
    total += content.size();
    std::wstring entry_name = L"dlls\\" + name;
    entries.push_back({std::u16string(entry_name.begin(), entry_name.end()), std::move(content)});
  }
  return entries;
}

std::vector<PayloadEntry> text_file_entries(int files, int folders, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<PayloadEntry> entries;
  for (int i = 0; i < files; ++i) {
    // With 8 folders, file 13 goes to text\group1\folder5\file13.txt; folders must not be zero.
    int folder = i % folders;
    std::wstring name = L"text\\group" + std::to_wstring(folder / 4) + L"\\folder" + std::to_wstring(folder) + L"\\file" +
                        std::to_wstring(i) + L".txt";
    size_t size = 1024 + random() % (15 * 1024);
    entries.push_back({std::u16string(name.begin(), name.end()), text_bytes(size, random())});
  }
  return entries;
}

void expect_tree(const std::wstring& directory, const std::vector<PayloadEntry>& entries) {
  // Holds pointers into entries, and its sorted keys give the order in which list_tree must return
  // the names.
  std::map<std::wstring, const std::string*> expected;
  for (const PayloadEntry& entry : entries) {
    expected[std::wstring(entry.name.begin(), entry.name.end())] = &entry.content;
  }
  std::vector<std::wstring> names;
  for (const auto& [name, content] : expected) names.push_back(name);
  std::vector<std::wstring> found = list_tree(directory);
  ASSERT_EQ(found, names) << "the tree holds other files than the payload";
  for (const auto& [name, content] : expected) {
    EXPECT_TRUE(read_file(join(directory, name)) == *content) << "differs from the payload: " << narrow(name);
  }
}

}  // namespace onefile::test
