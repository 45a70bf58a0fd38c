// The cold floor: what a first start into an empty target directory cannot avoid.
// Decodes the payload of the launcher named on the command line, creates each directory
// once, and writes every file with CreateFileW, WriteFile straight from the decode
// buffer, and CloseHandle, checking each file's CRC-32 against its entry as it goes: the
// frame carries no checksum of its own, so no sound first start can skip that; then
// starts the child the way the launcher hands over.
//
//   floor-cold LAUNCHER TARGET_DIRECTORY
#include <libdeflate.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <unordered_set>

#include "bench/child_start.h"
#include "bench/floor_payload.h"
#include "format/payload_format.h"

namespace {

class ColdWrite : public onefile::bench::EntryVisitor {
 public:
  explicit ColdWrite(std::wstring target) : target_(std::move(target)) { make_directory(target_); }

  void entry(const wchar_t* name, uint64_t, uint32_t checksum) override {
    checksum_ = checksum;
    crc_ = 0;
    std::wstring path = target_ + L"\\" + name;
    if (child_.empty()) child_ = path;
    for (size_t slash = path.find(L'\\', target_.size() + 1); slash != std::wstring::npos;
         slash = path.find(L'\\', slash + 1)) {
      make_directory(path.substr(0, slash));
    }
    file_ = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) ++failures_;
  }
  void content(const unsigned char* bytes, size_t count) override {
    crc_ = libdeflate_crc32(crc_, bytes, count);
    DWORD written;
    if (file_ != INVALID_HANDLE_VALUE && !WriteFile(file_, bytes, static_cast<DWORD>(count), &written, nullptr)) {
      ++failures_;
    }
  }
  void entry_end() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    if (onefile::stored_checksum(crc_) != checksum_) ++failures_;
  }

  const std::wstring& child() const { return child_; }
  int failures() const { return failures_; }

 private:
  void make_directory(const std::wstring& path) {
    if (made_.insert(path).second) CreateDirectoryW(path.c_str(), nullptr);
  }

  std::wstring target_;
  std::wstring child_;
  std::unordered_set<std::wstring> made_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  uint32_t checksum_ = 0;
  uint32_t crc_ = 0;
  int failures_ = 0;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // The runtime's split of the command line, as the launcher takes its own arguments.
  if (__argc != 3) return 100;
  wchar_t** argv = __wargv;
  ColdWrite write(argv[2]);
  if (!onefile::bench::walk_payload(argv[1], write)) return 101;
  if (write.failures() != 0) {
    fprintf(stderr, "floor-cold: %d file operations or checksums failed\n", write.failures());
    return 102;
  }
  return static_cast<int>(onefile::bench::run_child(write.child()));
}
