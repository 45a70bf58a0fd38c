#include "packer/payload_writing/payload_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <fstream>

#include "packer/common/file_access.h"
#include "packer/common/pack_error.h"
#include "packer/payload_writing/frame_compressor.h"
#include "packer/payload_writing/payload_layout.h"
#include "format/payload_format.h"

namespace onefile {
namespace {

constexpr size_t kReadStepBytes = 1 << 20;
constexpr int kSmallestWindowLog = 10;

struct ReadResult {
  uint64_t size = 0;
  uint32_t checksum = 0;
};

// Reads the file in steps, handing each to `consume`, and returns what it read.
ReadResult read_file(const AppFile& file, std::string& buffer, const std::function<void(std::string_view)>& consume) {
  const std::string named = named_file(file.source);
  std::ifstream stream = open_for_reading(file.source, named);
  ReadResult result;
  uint32_t crc = 0;
  buffer.resize(kReadStepBytes);
  while (stream) {
    stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    size_t got = static_cast<size_t>(stream.gcount());
    if (got == 0) break;
    crc = libdeflate_crc32(crc, buffer.data(), got);
    result.size += got;
    consume(std::string_view(buffer.data(), got));
  }
  check_stream(stream, "read", named);
  result.checksum = stored_checksum(crc);
  return result;
}

// Where the compressor stands in the entry list, told as files and file bytes done: the
// list holds each file's header before its content, and the end marker after the last.
class ListPosition {
 public:
  void add_entry(uint64_t header_bytes, uint64_t content_bytes) {
    entries_.push_back({entry_bytes_ + header_bytes, content_bytes});
    entry_bytes_ += header_bytes + content_bytes;
  }

  /// The entries' headers and contents, without the end marker.
  uint64_t entry_bytes() const { return entry_bytes_; }

  /// Moves to `consumed` bytes into the list; the compressor never goes back.
  void advance(uint64_t consumed, PayloadProgress& state) {
    for (; next_ < entries_.size() && consumed >= entries_[next_].content_start + entries_[next_].bytes; ++next_) {
      bytes_before_next_ += entries_[next_].bytes;
    }
    uint64_t into_next = 0;
    if (next_ < entries_.size() && consumed > entries_[next_].content_start) {
      into_next = consumed - entries_[next_].content_start;
    }
    state.files_done = next_;
    state.bytes_read = bytes_before_next_ + into_next;
  }

 private:
  struct Entry {
    uint64_t content_start, bytes;
  };
  std::vector<Entry> entries_;
  uint64_t entry_bytes_ = 0;
  size_t next_ = 0;
  uint64_t bytes_before_next_ = 0;
};

}  // namespace

int window_log_for(uint64_t list_bytes, int limit) {
  int log = kSmallestWindowLog;
  while (log < limit && (uint64_t{1} << log) < list_bytes) ++log;
  return log;
}

// Measured on the bench's three corpora (bench/results): at levels 8 to 10 a 2^24 window
// is within 0.6 % of the best size on each, at 19 MiB of decoder memory against 131 MiB
// for 2^27. The fast levels 3, 4 and 7 and the slow level 19 find repeats 16 to 32 MiB
// apart that cost them 1.1 to 3.0 % at 2^24, and at most 0.7 % at 2^25.
int default_window_log_limit(int level) { return level >= 8 && level <= 10 ? 24 : 25; }

WrittenPayload write_payload(const std::vector<AppFile>& files, const PayloadSettings& settings,
                             const std::function<void(const PayloadProgress&)>& progress) {
  PayloadProgress state;
  state.files_total = files.size();
  for (const AppFile& file : files) state.bytes_total += file.size;
  std::string buffer;

  std::vector<ReadResult> first_reads;
  for (const AppFile& file : files) {
    first_reads.push_back(read_file(file, buffer, [&](std::string_view piece) {
      state.bytes_read += piece.size();
      progress(state);
    }));
    ++state.files_done;
    progress(state);
  }

  ListPosition position;
  for (size_t i = 0; i < files.size(); ++i) position.add_entry(entry_header_bytes(files[i].name.size()), first_reads[i].size);
  uint64_t list_bytes = position.entry_bytes() + kEndMarkerBytes;
  WrittenPayload written;
  std::string frame;
  state = {true, 0, files.size(), 0, state.bytes_total, 0};
  FrameCompressor compressor(
      {settings.level, window_log_for(list_bytes, settings.window_log_limit), settings.threads, list_bytes}, frame,
      [&](const FrameProgress& compressed) {
        position.advance(compressed.consumed, state);
        state.bytes_written = compressed.produced;
        progress(state);
      });
  for (size_t i = 0; i < files.size(); ++i) {
    // One record per entry, for its header here and for the entry index beside the payload.
    const EntryHeader& entry = written.entries.emplace_back(EntryHeader{files[i].name, first_reads[i].size, first_reads[i].checksum});
    std::string header;
    append_entry_header(header, entry.name, entry.size, entry.checksum);
    compressor.write(header);
    uint64_t announced_left = first_reads[i].size;
    ReadResult second = read_file(files[i], buffer, [&](std::string_view piece) {
      // A file that grew since its checksum was taken is refused below; the frame must
      // not get more bytes than the entry announced.
      compressor.write(piece.substr(0, std::min<uint64_t>(piece.size(), announced_left)));
      announced_left -= std::min<uint64_t>(piece.size(), announced_left);
    });
    if (second.size != first_reads[i].size || second.checksum != first_reads[i].checksum) {
      throw PackError("'" + files[i].source.u8string() + "' changed while it was being packed");
    }
  }
  std::string end_marker(kEndMarkerBytes, '\0');
  compressor.write(end_marker);
  compressor.finish();
  position.advance(list_bytes, state);
  state.bytes_written = frame.size();
  progress(state);
  written.bytes = wrap_payload(frame);
  return written;
}

}  // namespace onefile
