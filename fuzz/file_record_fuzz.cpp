// The file record's reader, as the launcher meets a record in the build's folder: the
// check against the index's payload hash and entry count, then every entry read. The
// input is a flags byte, then the record; the payload hash and the count the check is
// given are the record's own header fields, so that the binding can hold. Flag 1 seals the
// record (its hash is written over its last 8 bytes here), so that the fuzzer reaches the
// entries past the hash. A record the reader accepts must read within its bytes and,
// written again from what it holds, give back the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "format/byte_order.h"
#include "format/entry_index.h"
#include "format/file_record.h"
#include "fuzz/reading_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool seal = (data[0] & 1) != 0;
  size_t bytes = size - 1;
  // In a block of its own size, so that the sanitizers see a read past its end.
  std::unique_ptr<unsigned char[]> record(new unsigned char[bytes]);
  if (bytes > 0) memcpy(record.get(), data + 1, bytes);
  if (seal && bytes >= onefile::kFileRecordHashBytes) {
    size_t hashed = bytes - onefile::kFileRecordHashBytes;
    onefile::write_le64(record.get() + hashed, onefile::entry_index_hash(record.get(), hashed));
  }
  uint64_t payload_hash = bytes >= 16 ? onefile::read_le64(record.get() + 8) : 0;
  uint32_t count = bytes >= 20 ? onefile::read_le32(record.get() + 16) : 0;
  if (!onefile::file_record_valid(record.get(), bytes, payload_hash, count)) return 0;

  if (bytes != onefile::file_record_bytes(count)) onefile::fuzz::fail("a record of another size than its count gives");
  std::vector<onefile::RecordedFile> files;
  for (uint32_t number = 0; number < count; ++number) files.push_back(onefile::recorded_file(record.get(), number));
  std::vector<unsigned char> again(bytes);
  onefile::write_file_record(again.data(), payload_hash, count, onefile::file_record_checked_from(record.get()),
                             files.data());
  if (memcmp(again.data(), record.get(), bytes) != 0) onefile::fuzz::fail("the record written again from what it holds differs");
  return 0;
}
