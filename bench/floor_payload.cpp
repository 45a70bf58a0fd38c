/*
 * Decodes the payload piece by piece into one reused buffer and feeds each piece to a scanner,
 * which turns the byte stream into visitor calls. For each entry the scanner goes from name to
 * header to content and back to name, and an empty name ends the list. Its state outlives each
 * feed, so an entry may span many decoder outputs.
 */
#include "bench/floor_payload.h"

#include <windows.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>

#include "format/payload_format.h"
#include "unpacking/decoder_state.h"

namespace onefile::bench {
namespace {

// Walks the decoded bytes as they come: fixed-size fields and name units may straddle
// two decoder outputs, so they collect in `pending`; content never does.
class EntryScanner {
 public:
  explicit EntryScanner(EntryVisitor& visitor) : visitor_(visitor) {}

  bool finished() const { return state_ == State::kFinished; }
  bool broken() const { return state_ == State::kBroken; }

  void feed(const unsigned char* bytes, size_t count) {
    while (count > 0 && state_ != State::kFinished && state_ != State::kBroken) {
      if (state_ == State::kContent) {
        // Content passes on in pieces: 200000 bytes starting at the head of a full 131072-byte
        // output go out as 131072, then 68928.
        size_t take = remaining_ < count ? static_cast<size_t>(remaining_) : count;
        visitor_.content(bytes, take);
        bytes += take;
        count -= take;
        remaining_ -= take;
        if (remaining_ == 0) end_entry();
        continue;
      }
      // A name is gathered one two-byte unit at a time, size and checksum as one field. If an
      // output ends 5 bytes into that field, the next feed takes only the rest.
      size_t want = state_ == State::kName ? 2 : kEntrySizeBytes + kEntryChecksumBytes;
      size_t take = want - pending_bytes_ < count ? want - pending_bytes_ : count;
      memcpy(pending_ + pending_bytes_, bytes, take);
      pending_bytes_ += take;
      bytes += take;
      count -= take;
      if (pending_bytes_ == want) field_complete();
    }
  }

 private:
  enum class State { kName, kHeader, kContent, kFinished, kBroken };

  void field_complete() {
    pending_bytes_ = 0;
    if (state_ == State::kName) {
      wchar_t unit = static_cast<wchar_t>(pending_[0] | pending_[1] << 8);
      if (unit != L'\0') {
        // The last slot is kept for the terminating 0, so a name that would need it breaks the
        // scan.
        if (name_units_ + 1 == kNameBufferUnits) state_ = State::kBroken;
        else name_[name_units_++] = unit;
        return;
      }
      // A 0 unit with no name before it is the end marker; bytes after it are ignored.
      if (name_units_ == 0) {
        state_ = State::kFinished;
        return;
      }
      name_[name_units_] = L'\0';
      state_ = State::kHeader;
      return;
    }
    uint64_t size;
    uint32_t checksum;
    memcpy(&size, pending_, sizeof size);
    memcpy(&checksum, pending_ + sizeof size, sizeof checksum);
    visitor_.entry(name_, size, checksum);
    remaining_ = size;
    state_ = State::kContent;
    // An empty file gets entry and entry_end with no content call between.
    if (remaining_ == 0) end_entry();
  }

  void end_entry() {
    visitor_.entry_end();
    name_units_ = 0;
    state_ = State::kName;
  }

  EntryVisitor& visitor_;
  State state_ = State::kName;
  unsigned char pending_[kEntrySizeBytes + kEntryChecksumBytes];
  size_t pending_bytes_ = 0;
  wchar_t name_[kNameBufferUnits];
  size_t name_units_ = 0;
  uint64_t remaining_ = 0;
};

}  // namespace

bool walk_payload(const std::wstring& launcher, EntryVisitor& visitor) {
  HMODULE module = LoadLibraryExW(launcher.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  HRSRC found = module != nullptr ? FindResourceW(module, MAKEINTRESOURCEW(kPayloadResourceId), RT_RCDATA) : nullptr;
  HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const unsigned char* payload = loaded != nullptr ? static_cast<const unsigned char*>(LockResource(loaded)) : nullptr;
  DWORD payload_bytes = found != nullptr ? SizeofResource(module, found) : 0;
  // The length check also keeps the subtraction below from wrapping around.
  if (payload == nullptr || payload_bytes < kPayloadMagicBytes) {
    fprintf(stderr, "floor: no payload in the launcher\n");
    return false;
  }
  // Overwritten each round, so the bytes a visitor receives hold only during that call.
  static unsigned char buffer[kDecodeBufferBytes];
  ZSTD_DStream* decoder = ZSTD_createDStream();
  ZSTD_inBuffer input{payload + kPayloadMagicBytes, payload_bytes - kPayloadMagicBytes, 0};
  EntryScanner scanner(visitor);
  bool filled = false;
  // A full output may leave decoded bytes inside the decoder after the input is used up, so the
  // loop goes on until an output is not filled.
  while (!scanner.finished() && !scanner.broken() && (input.pos < input.size || filled)) {
    ZSTD_outBuffer output{buffer, sizeof buffer, 0};
    size_t result = ZSTD_decompressStream(decoder, &output, &input);
    // The scanner is then left unfinished, which makes the result false.
    if (ZSTD_isError(result)) break;
    filled = output.pos == output.size;
    scanner.feed(buffer, output.pos);
  }
  ZSTD_freeDStream(decoder);
  if (!scanner.finished()) fprintf(stderr, "floor: the payload does not decode to its end marker\n");
  return scanner.finished();
}

}  // namespace onefile::bench
