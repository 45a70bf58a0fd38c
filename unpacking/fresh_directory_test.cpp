// Directories that a run makes itself: a file in one of them cannot be there yet, so the
// reuse check does not look for it. Directories found in place, or named in other letter
// case, are looked in.
#include <gtest/gtest.h>
#include <windows.h>

#include "unpacking/directories.h"
#include "tests/support/test_bench.h"

namespace onefile {
namespace {

using test::join;

TEST(FreshDirectories, OnlyDirectoriesThisRunCreatedCountAsFresh) {
  std::wstring scratch = test::scratch_directory();
  std::wstring found = join(scratch, L"found");
  ASSERT_TRUE(CreateDirectoryW(found.c_str(), nullptr));

  struct Case {
    const wchar_t* file;  // relative to the scratch folder
    bool fresh;
  };
  const Case before[] = {{L"made\\sub\\f.txt", false}, {L"found\\f.txt", false}};
  for (const Case& c : before) EXPECT_EQ(parent_made_by_this_run(join(scratch, c.file).c_str()), c.fresh);

  ASSERT_TRUE(create_parent_directories(join(scratch, L"made\\sub\\f.txt").c_str()));
  ASSERT_TRUE(create_parent_directories(join(scratch, L"found\\f.txt").c_str()));

  const Case after[] = {
      {L"made\\sub\\f.txt", true},   // the file's own directory, made just now
      {L"made\\sub\\g.txt", true},   // any file beside it
      {L"made\\g.txt", true},        // the level above, made on the way
      {L"MADE\\sub\\g.txt", false},  // the same directory in other letter case
      {L"found\\f.txt", false},      // there before the run
      {L"made\\sub\\deeper\\f.txt", false},
      {L"f.txt", false},             // the scratch folder itself was never asked for
  };
  for (const Case& c : after) {
    SCOPED_TRACE(test::narrow(c.file));
    EXPECT_EQ(parent_made_by_this_run(join(scratch, c.file).c_str()), c.fresh);
  }
}

}  // namespace
}  // namespace onefile
