// The warm floor: what a start over an unchanged cache cannot avoid. Decodes the payload
// of the launcher named on the command line, and for every entry opens, maps, CRC-32s
// and closes the file in the target directory the way the reuse check does; then starts
// the child the way the launcher hands over.
//
//   floor-warm LAUNCHER TARGET_DIRECTORY
#include <libdeflate.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "bench/child_start.h"
#include "bench/floor_payload.h"
#include "format/payload_format.h"

namespace {

uint32_t mapped_checksum(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER size;
  GetFileSizeEx(file, &size);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  uint32_t crc = 0;
  if (mapping != nullptr) {
    if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) {
      crc = libdeflate_crc32(0, view, static_cast<size_t>(size.QuadPart));
      UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
  }
  CloseHandle(file);
  return onefile::stored_checksum(crc);
}

class WarmCheck : public onefile::bench::EntryVisitor {
 public:
  explicit WarmCheck(std::wstring target) : target_(std::move(target)) {}

  void entry(const wchar_t* name, uint64_t, uint32_t checksum) override {
    std::wstring path = target_ + L"\\" + name;
    if (child_.empty()) child_ = path;
    if (mapped_checksum(path) != checksum) ++changed_;
  }
  void content(const unsigned char*, size_t) override {}
  void entry_end() override {}

  const std::wstring& child() const { return child_; }
  int changed() const { return changed_; }

 private:
  std::wstring target_;
  std::wstring child_;
  int changed_ = 0;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // The runtime's split of the command line, as the launcher takes its own arguments.
  if (__argc != 3) return 100;
  wchar_t** argv = __wargv;
  WarmCheck check(argv[2]);
  if (!onefile::bench::walk_payload(argv[1], check)) return 101;
  // A warm floor over a cache that does not match would measure the wrong thing.
  if (check.changed() != 0) {
    fprintf(stderr, "floor-warm: %d files differ from the payload\n", check.changed());
    return 102;
  }
  return static_cast<int>(onefile::bench::run_child(check.child()));
}
