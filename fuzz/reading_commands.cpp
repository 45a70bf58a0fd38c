/*
 * Runs the packer's commands in the fuzzer's own process. Each input replaces the last in one
 * temporary file, because the commands take a path, and what they print stays in memory. A broken
 * promise aborts, which libFuzzer reports as a crash.
 */
#include "fuzz/reading_commands.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "packer/cli/commands.h"
#include "packer/common/pack_error.h"
#include "packer/pe/pe_image.h"

namespace onefile::fuzz {
namespace {

template <typename Command>
void refused_with_message(Command command) {
  try {
    command();
  } catch (const PackError& error) {
    if (std::string_view(error.what()).empty()) fail("a PackError without a message");
  } catch (const WindowsFormatError& error) {
    if (std::string_view(error.what()).empty()) fail("a WindowsFormatError without a message");
  }
}

// Removed when the process ends, as libFuzzer ends it after the last run.
struct InputFile {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("onefile-fuzz-" + std::to_string(getpid()) + ".exe");
  ~InputFile() {
    // The error_code overload does not throw on a failed removal; an exception leaving a
    // destructor would terminate the process.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

}  // namespace

void fail(const char* what) {
  std::fprintf(stderr, "onefile fuzz: %s\n", what);
  // Abort runs no static destructors, so the input file stays on disk after a failure.
  std::abort();
}

void run_reading_commands(std::string_view bytes) {
  // One file per process, so that parallel fuzzing jobs do not share it.
  static const InputFile input;
  const std::filesystem::path& file = input.path;
  {
    // The enclosing block closes the stream, flushing the bytes before the commands open the file.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("cannot write the input file");
  }
  std::ostringstream out, err;
  Console console{out, err, false, false};
  // Wrapped separately, so that verify still runs when list refuses the bytes.
  refused_with_message([&] { list(file, console); });
  refused_with_message([&] { verify(file, console); });
}

}  // namespace onefile::fuzz
