// One file against an entry, as the warm check asks: size first, then the CRC-32 of the
// bytes, read in blocks.
#include "unpacking/file_match.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "format/payload_format.h"
#include "tests/support/import_replacement.h"
#include "tests/support/test_bench.h"
#include "tests/support/test_bytes.h"

namespace onefile::test {
namespace {

// Computed with zlib, while `find_file` uses libdeflate, so the expected value comes from a
// separate implementation. `stored_checksum` turns a CRC of 0 into 1, as for an entry.
uint32_t stored_crc(const std::string& bytes) {
  return stored_checksum(static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size())));
}

// `find_file` may fill kFileReadBlockBytes at once, so the buffer must not be smaller.
unsigned char block[kFileReadBlockBytes];

FileFinding finding(const std::wstring& path, const std::string& content) {
  return find_file(path.c_str(), content.size(), stored_crc(content), block);
}

bool matches(const std::wstring& path, const std::string& content) {
  return finding(path, content) == FileFinding::kMatches;
}

// Asks for the file without any sharing, which Windows refuses while another handle has it open
// for reading. Success therefore shows that `find_file` closed its own handle. A missing file also
// gives false.
bool nothing_holds(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

TEST(FileMatch, SizeAndChecksumBothDecide) {
  std::wstring path = join(scratch_directory(), L"file.bin");
  // 2 * 262144 + 1 = 524289 bytes, so the third block holds a single byte.
  const std::string large = random_bytes(2 * kFileReadBlockBytes + 1, 7);
  std::string large_changed_at_end = large;
  // Flips one bit of the last byte: the size stays equal and the first two blocks agree, so the
  // difference shows only if the last short block is read.
  large_changed_at_end.back() ^= 1;
  struct Case {
    const char* what;
    std::string on_disk;
    std::string entry;
    bool expected;
  } cases[] = {
      {"the same bytes", "123456789", "123456789", true},
      {"bytes whose CRC-32 is 0, stored as 1", std::string("\x9d\x0a\xd9\x6d", 4), std::string("\x9d\x0a\xd9\x6d", 4),
       true},
      {"an empty file for an empty entry", "", "", true},
      {"one byte other", "123456789", "123456780", false},
      {"a file that is longer", "1234567890", "123456789", false},
      {"a file that is shorter", "12345678", "123456789", false},
      {"an empty file for content", "", "1", false},
      {"three blocks, the same", large, large, true},
      {"three blocks, the last byte other", large, large_changed_at_end, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, c.on_disk);
    EXPECT_EQ(matches(path, c.entry), c.expected);
    // Checked after mismatches too, since a wrong size and a wrong checksum close the handle in
    // different places.
    EXPECT_TRUE(nothing_holds(path));
  }
  // The size alone decides, whatever the checksum: the file's own CRC-32 with one size less.
  write_file(path, "123456789");
  EXPECT_EQ(find_file(path.c_str(), 8, stored_crc("123456789"), block), FileFinding::kDiffers);
}

TEST(FileMatch, NoFileThatCanBeReadIsNoMatch) {
  std::wstring scratch = scratch_directory();
  write_file(join(scratch, L"file.bin"), "1");
  // A missing folder tells the warm check that nothing below it is there either.
  struct Path {
    const char* what;
    std::wstring path;
    FileFinding expected;
  } paths[] = {
      {"a missing file", join(scratch, L"missing.bin"), FileFinding::kDiffers},
      {"a directory", scratch, FileFinding::kDiffers},
      {"below a missing folder", join(scratch, L"missing\\file.bin"), FileFinding::kFolderMissing},
      {"two levels below a missing folder", join(scratch, L"missing\\deeper\\file.bin"), FileFinding::kFolderMissing},
      {"below a file", join(scratch, L"file.bin\\file.bin"), FileFinding::kFolderMissing},
  };
  for (const Path& p : paths) {
    SCOPED_TRACE(p.what);
    // The empty content sends every path here through the attribute query. A missing file gives
    // error 2, which counts as differing, while a missing folder, or a file in a folder's place,
    // gives error 3. The directory is found, but its attribute rules it out.
    EXPECT_EQ(finding(p.path, ""), p.expected);
  }
  // An empty file is never opened: its attributes tell its size, whoever holds it.
  std::wstring path = join(scratch, L"held.bin");
  // Opening for reading needs the holder to share reading. The first holder does, and its own
  // write access is allowed because `find_file` shares everything. The second shares writing
  // alone, so the open fails with a sharing error and the file differs although its bytes are
  // equal.
  struct Holder {
    const char* what;
    std::string content;
    DWORD access;
    DWORD share;
    bool expected;
  } holders[] = {
      {"held for writing, read sharing only", "123456789", GENERIC_WRITE, FILE_SHARE_READ, true},
      {"held without read sharing", "123456789", GENERIC_READ, FILE_SHARE_WRITE, false},
      {"empty, held without any sharing", "", GENERIC_READ | GENERIC_WRITE, 0, true},
  };
  for (const Holder& holder : holders) {
    SCOPED_TRACE(holder.what);
    // Written before the holder opens it, as a held file could refuse the write; for the same
    // reason the handle is closed before the next round.
    write_file(path, holder.content);
    HANDLE held = CreateFileW(path.c_str(), holder.access, holder.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(matches(path, holder.content), holder.expected);
    CloseHandle(held);
  }
}

std::vector<DWORD> read_calls;
// Must be set before the first read through the replaced import, since `recording_read` calls it
// unchecked.
decltype(&ReadFile) real_read;

BOOL WINAPI recording_read(HANDLE file, LPVOID bytes, DWORD count, LPDWORD got, LPOVERLAPPED overlapped) {
  read_calls.push_back(count);
  return real_read(file, bytes, count, got, overlapped);
}

TEST(FileMatch, ReadsTheFileInBlocks) {
  std::wstring path = join(scratch_directory(), L"file.bin");
  const std::string content = random_bytes(2 * kFileReadBlockBytes + 1, 8);
  write_file(path, content);
  ScopedImportReplacement reads("KERNEL32.dll", "ReadFile", reinterpret_cast<void*>(recording_read));
  real_read = reads.original<decltype(&ReadFile)>();
  // The recorder is shared state, so earlier reads are dropped before the one call that is
  // measured.
  read_calls.clear();
  EXPECT_TRUE(matches(path, content));
  const DWORD full = kFileReadBlockBytes;
  // The loop stops once no bytes remain, so there is no fourth read to find the end of the file.
  // The last request is cut to the 1 byte left.
  EXPECT_EQ(read_calls, (std::vector<DWORD>{full, full, 1}));
}

}  // namespace
}  // namespace onefile::test
