// A payload of a few hundred files in nested folders, with sizes up to a few MiB,
// unpacks to the tree it was made from, and a second run rewrites none of it. A Linux-side
// test then compares the two trees once more with diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/payload_kit.h"
#include "tests/support/test_bench.h"
#include "tests/support/test_bytes.h"

namespace onefile::test {
namespace {

// Random folders and names, sizes spread evenly over the orders of magnitude up to
// 4 MiB (a few empty), and content that is random, text or a single byte.
void make_source_tree(const std::wstring& root, int files, unsigned seed) {
  std::mt19937 random(seed);
  const wchar_t* words[] = {L"alpha", L"beta", L"gamma", L"delta", L"data", L"lib", L"bin", L"share", L"res"};
  CreateDirectoryW(root.c_str(), nullptr);
  for (int i = 0; i < files; ++i) {
    std::wstring path = root;
    for (int depth = random() % 5; depth > 0; --depth) {
      path = join(path, words[random() % std::size(words)]);
      CreateDirectoryW(path.c_str(), nullptr);
    }
    path = join(path, L"file" + std::to_wstring(i) + L"." + words[random() % std::size(words)]);
    size_t size = random() % 20 == 0 ? 0 : static_cast<size_t>(std::exp2(std::uniform_real_distribution<>(0, 22)(random)));
    switch (random() % 3) {
      case 0:
        write_file(path, random_bytes(size, random()));
        break;
      case 1:
        write_file(path, text_bytes(size, random()));
        break;
      default:
        write_file(path, std::string(size, static_cast<char>(random())));
    }
  }
}

TEST(PayloadTree, UnpacksToTheSourceTreeAndASecondRunRewritesNothing) {
  std::wstring scratch = scratch_directory();
  std::wstring source = join(scratch, L"source");
  make_source_tree(source, 300, 11);
  std::vector<std::wstring> names = list_tree(source);
  ASSERT_GE(names.size(), 300u);

  std::vector<PayloadEntry> entries = {{u"probe.exe", read_file(probe_path())}};
  for (const std::wstring& name : names) entries.push_back({std::u16string(name.begin(), name.end()), read_file(join(source, name))});
  std::wstring launcher = make_launcher(build_payload(entries), join(scratch, L"launcher.exe"));
  std::wstring cache = join(join(scratch, L"temp"), L".onefile_cache");

  RunResult first = run_program(launcher);
  ASSERT_EQ(first.exit_code, 0u) << first.out << first.err;
  std::vector<std::wstring> expected = names;
  expected.push_back(L"probe.exe");
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(list_tree(cache), expected);
  std::map<std::wstring, FILETIME> written;
  for (const PayloadEntry& entry : entries) {
    std::wstring name(entry.name.begin(), entry.name.end());
    EXPECT_TRUE(read_file(join(cache, name)) == entry.content) << narrow(name);
    if (!entry.content.empty()) written[name] = last_write(join(cache, name));
  }

  Sleep(50);
  RunResult second = run_program(launcher);
  ASSERT_EQ(second.exit_code, 0u) << second.out << second.err;
  // Empty files are rewritten on every run: an empty file cannot be mapped for its checksum.
  for (const auto& [name, time] : written) {
    FILETIME now = last_write(join(cache, name));
    EXPECT_TRUE(now.dwLowDateTime == time.dwLowDateTime && now.dwHighDateTime == time.dwHighDateTime)
        << narrow(name) << " was rewritten";
  }
}

}  // namespace
}  // namespace onefile::test
