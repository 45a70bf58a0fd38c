// The stream reader: exact pieces of the entry list from the payload's frame, the
// decode message for anything else, and never a byte beyond the payload.
#include "unpacking/payload_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/process_state.h"
#include "unpacking/decoder_state.h"
#include "tests/support/child_scenario.h"
#include "tests/support/launcher_state.h"
#include "tests/support/payload_kit.h"
#include "tests/support/shown_messages.h"
#include "tests/support/test_bytes.h"

namespace onefile::test {
namespace {

std::string read_in_pieces(size_t total, size_t piece) {
  std::string got(total, '\0');
  for (size_t done = 0; done < total; done += piece) read_payload(got.data() + done, std::min(piece, total - done));
  return got;
}

TEST(PayloadReader, DeliversTheListInPiecesOfAnySize) {
  const std::string list = mixed_bytes(700000, 1);
  for (bool trailer : {true, false}) {
    const std::string payload = wrap_payload(compress_frame(list, {}), trailer);
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{4096}, size_t{32768}, size_t{131071},
                         size_t{131072}, size_t{131073}, list.size()}) {
      SCOPED_TRACE("piece " + std::to_string(piece) + (trailer ? " with trailer" : " without trailer"));
      start_reading(payload);
      EXPECT_TRUE(read_in_pieces(list.size(), piece) == list);
    }
  }
}

TEST(PayloadReader, ZeroBytesCallNoDecoder) {
  const std::string list = mixed_bytes(200000, 2);
  // The trailer after the frame makes any decoder call past the list fail.
  const std::string payload = wrap_payload(compress_frame(list, {}));
  start_reading(payload);
  char unused;
  read_payload(&unused, 0);
  EXPECT_EQ(decoder_input.pos, 0u);
  EXPECT_EQ(decoder_output.size, 0u);

  std::string got(list.size(), '\0');
  read_payload(got.data(), got.size());
  EXPECT_TRUE(got == list);
  ZSTD_inBuffer input_before = decoder_input;
  ZSTD_outBuffer output_before = decoder_output;
  read_payload(&unused, 0);  // a decoder call here would meet the trailer and end the run
  EXPECT_EQ(decoder_input.pos, input_before.pos);
  EXPECT_EQ(decoder_output.size, output_before.size);
  EXPECT_EQ(decoder_output.pos, output_before.pos);
}

// Where each block of a frame from compress_frame ends: after the 6-byte frame header,
// every block is a 3-byte header and its content (1 byte for a run-length block).
std::vector<size_t> block_ends(const std::string& frame) {
  EXPECT_EQ(static_cast<unsigned char>(frame.at(4)), 0x00) << "a header without dictionary id or content size";
  std::vector<size_t> ends;
  for (size_t at = 6; at < frame.size();) {
    uint32_t header = static_cast<unsigned char>(frame[at]) | static_cast<unsigned char>(frame[at + 1]) << 8 |
                      static_cast<unsigned char>(frame[at + 2]) << 16;
    uint32_t type = (header >> 1) & 3;
    at += 3 + (type == 1 ? 1 : header >> 3);
    ends.push_back(at);
  }
  return ends;
}

TEST(PayloadReader, BufferFilledAtTheLastInputByteGetsAnotherCall) {
  // zstd keeps back one input byte while a finished frame still has output to give, so
  // the case arises where the payload ends inside the frame: cut after the second block,
  // the first decoder call takes every input byte, fills the buffer with the first block
  // and holds the second.
  const std::string list = mixed_bytes(3 * kDecodeBufferBytes, 3);
  const std::string frame = compress_frame(list, {});
  const size_t decodable = 2 * kDecodeBufferBytes;
  const std::string payload = wrap_payload(frame.substr(0, block_ends(frame).at(1)), false);
  start_reading(payload);
  std::string got(decodable, '\0');
  read_payload(got.data(), 1);
  ASSERT_EQ(decoder_input.pos, decoder_input.size);
  ASSERT_TRUE(decode_buffer_filled);
  ASSERT_EQ(decoder_output.size, kDecodeBufferBytes);

  read_payload(got.data() + 1, kDecodeBufferBytes - 1);                     // drains the buffer exactly
  read_payload(got.data() + kDecodeBufferBytes, decodable - kDecodeBufferBytes);  // a separate call
  EXPECT_TRUE(got == list.substr(0, decodable));
}

TEST(PayloadReader, ReadsOnIntoAFurtherFrame) {
  const std::string list = mixed_bytes(300000, 4);
  const std::string payload =
      wrap_payload(compress_frame(list.substr(0, 123457), {}) + compress_frame(list.substr(123457), {}));
  start_reading(payload);
  std::string got(list.size(), '\0');
  read_payload(got.data(), got.size());
  EXPECT_TRUE(got == list);
}

// A copy of the payload whose last byte is the last byte of committed memory: a read
// beyond it faults.
class PayloadAtTheEdge {
 public:
  explicit PayloadAtTheEdge(const std::string& payload) : size_(payload.size()) {
    size_t committed = (size_ + 4095) / 4096 * 4096;
    base_ = static_cast<char*>(VirtualAlloc(nullptr, committed + (1 << 20), MEM_RESERVE, PAGE_NOACCESS));
    VirtualAlloc(base_, committed, MEM_COMMIT, PAGE_READWRITE);
    memcpy(base_ + committed - size_, payload.data(), size_);
    start_reading(base_ + committed - size_, size_);
  }
  ~PayloadAtTheEdge() { VirtualFree(base_, 0, MEM_RELEASE); }

 private:
  size_t size_;
  char* base_;
};

std::string cut_at_the_edge_list() { return mixed_bytes(400000, 5); }

const ChildScenario read_cut_payload_at_the_edge("read a cut payload at the edge of memory", [] {
  const std::string list = cut_at_the_edge_list();
  const std::string whole = wrap_payload(compress_frame(list, {}), false);
  PayloadAtTheEdge edge(whole.substr(0, whole.size() * 3 / 4));
  std::string got(list.size(), '\0');
  read_payload(got.data(), got.size());
});

TEST(PayloadReader, NeverTouchesAByteBeyondThePayload) {
  const std::string list = cut_at_the_edge_list();
  PayloadAtTheEdge edge(wrap_payload(compress_frame(list, {}), false));
  std::string got(list.size(), '\0');
  read_payload(got.data(), got.size());
  EXPECT_TRUE(got == list);

  // Cut short, the payload ends the run with the decode message, not with a fault.
  RunResult run = run_child_scenario("read a cut payload at the edge of memory");
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 2u);
  EXPECT_EQ(run.out, kDecodeFailureShown);
}

struct UndecodableCase {
  const char* what;
  std::string payload;
  size_t asked;  // bytes asked for in one request
};

std::vector<UndecodableCase> undecodable_cases() {
  const std::string list = mixed_bytes(300000, 6);
  const std::string frame = compress_frame(list, {});
  FrameOptions window_28;
  window_28.window_log = 28;
  return {
      {"only the magic", "QFZ", 1},
      {"bytes that are no zstd frame", "QFZ" + std::string("not a frame at all"), 1},
      {"a frame cut short", wrap_payload(frame).substr(0, frame.size() / 2), list.size()},
      {"a window log of 28", wrap_payload(compress_frame(list, window_28)), 1},
      {"a frame that names a dictionary", wrap_payload(name_dictionary(frame, 7)), 1},
      {"a request beyond the frame, nothing after it", wrap_payload(frame, false), list.size() + 1},
      {"a request beyond the frame, the trailer after it", wrap_payload(frame), list.size() + 1},
  };
}

const ChildScenario read_undecodable("read an undecodable payload", [] {
  const UndecodableCase chosen = undecodable_cases().at(std::stoul(_wgetenv(L"CASE")));
  start_reading(chosen.payload);
  std::string got(chosen.asked, '\0');
  read_payload(got.data(), got.size());
});

TEST(PayloadReader, DataThatCannotBeDecodedOrEndsEarlyEndsTheRun) {
  std::vector<UndecodableCase> cases = undecodable_cases();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    RunOptions options;
    options.set_environment[L"CASE"] = std::to_wstring(i);
    RunResult run = run_child_scenario("read an undecodable payload", options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 2u);
    EXPECT_EQ(run.out, kDecodeFailureShown);
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace onefile::test
