// onefile-pack as a user meets it on Linux: real folders packed into real executables
// with the stub the build made, read back with list, verify and extract, and every
// refusal with its exit status and a message that names the file.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "format/entry_index.h"
#include "packer/app_folder/app_folder.h"
#include "packer/cli/cli.h"
#include "packer/cli/progress.h"
#include "packer/common/shown_values.h"
#include "packer/identity/icon_directory.h"
#include "packer/identity/version_info.h"
#include "packer/payload_writing/entry_index_writer.h"
#include "packer/payload_writing/payload_resource.h"
#include "packer/pe/pe_image.h"
#include "packer/pe/resource_writer.h"
#include "packer/identity/manifest_level.h"
#include "packer/pe/target_spec_stamp.h"
#include "packer/target_folder/unpacked_paths.h"
#include "format/target_spec_record.h"
#include "format/payload_format.h"
#include "tests/support/payload_kit.h"
#include "tests/support/test_bytes.h"

namespace fs = std::filesystem;

namespace onefile {
namespace {

// What one run of the packer left behind: its exit status and the text of each stream, kept apart
// so that a test can require that an error wrote nothing to standard output. UnprivilegedFolder
// returns the same struct and then may put kAccountUnavailable or kNoOutcome into status, which
// are not statuses of the packer.
struct Outcome {
  int status;
  std::string out, err;
};

// own_directory: where onefile-pack would sit; by default beside the build's stub.
Outcome run(const std::vector<std::string>& arguments, bool terminal = false,
            const fs::path& own_directory = fs::path(ONEFILE_TEST_STUB).parent_path()) {
  // run_cli is called in this process with string streams in place of the real ones. Nothing here
  // is a terminal, so the `terminal` flag alone tells the packer whether to draw its progress
  // line, and a test can turn drawing on without having a terminal.
  Invocation invocation{arguments, own_directory, terminal, 2};
  std::ostringstream out, err;
  int status = run_cli(invocation, out, err);
  return {status, out.str(), err.str()};
}

// Reads the whole file unchanged, in binary mode. A file that cannot be opened gives an empty
// string, just as an empty file does, so tests for which absence matters ask fs::exists instead of
// comparing contents.
std::string read(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

// Creates the parent folders first, so a test can name a file several folders deep in one call. An
// existing file is replaced as a whole. The stream is a temporary that closes at the end of its
// statement, so the bytes are on disk before the packer is run on them.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// What list shows of an executable packed with the build's stub as its main program.
constexpr ResourceKey kProgramManifest{win::kManifestType, win::kProgramManifestName, win::kNeutralLanguage};
// The line that `list` prints for a pack without --keep-unused-days and without --target-spec.
// executable_lines and the first case of the keep period test share it, so a changed default
// number of days has to be changed here once.
const std::string kDefaultKeepLine = "old builds: removed after 14 days without a start";
// The build settings line for a pack without --error-dialog and --reuse-check whose main program
// asks for no elevation. The test of those two options also expects it when both defaults are
// spelled out.
const std::string kAsInvokerSettingsLine =
    "build settings: execution level asInvoker, error dialog auto, reuse check content";
// The three identity lines that `list` prints when the stub itself is the main program, since it
// has no icon group and no version resource. They are the last lines before the entries, which is
// how a test finds where the first entry starts.
const std::string kStubIdentity = "icon: 0 groups, 0 images\nversion: none\nexecution level: asInvoker\n";

// One input that the packer has to refuse, run by expect_refusal. The table holds data and small
// functions only, so a new refusal needs one more row and no test code.
struct Refusal {
  const char* what;
  // Puts the fault into a freshly made application folder, or into a file in the scratch folder
  // for the arguments to name. It may be null when the arguments alone are at fault, as with a
  // main program that does not exist.
  std::function<void(const fs::path& app, const fs::path& scratch)> arrange;
  std::vector<std::string> arguments;  // after APP_DIR; default: --main bin\app.exe -o out.exe
  // Each part has to occur somewhere in standard error, in any order. A row usually gives the
  // file's name and the words for the fault, so a refusal for another reason does not pass as this
  // one.
  std::vector<std::string> expected_in_message;
};

// Gives each test an application folder of five small files and a scratch folder around it for
// outputs. Tests pack with pack() or run(), then read scratch_/out.exe back through `list`,
// `verify`, `extract` or the PE readers. A second pack in the same test replaces out.exe, so bytes
// that are needed later must be read before it.
class PackerCli : public ::testing::Test {
 protected:
  // Runs before each test, and is called again by expect_refusal and the deep tree test to give
  // each of their cases an untouched folder. It therefore has to work on a folder that is already
  // filled. There is no matching TearDown: the files of the last case stay on disk until the test
  // runs again.
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The folder is named after suite and test, such as "PackerCli.ExtractWritesTheFolderBack", so
    // tests that run at the same time in several processes do not write into each other's files.
    // Clearing it first keeps the results of an earlier run from satisfying a check.
    scratch_ = fs::path(ONEFILE_TEST_SCRATCH) / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    app_ = scratch_ / "app";
    write(app_ / "bin" / "app.exe", read(ONEFILE_TEST_STUB));  // any PE program will do
    write(app_ / "readme.txt", "read me\n");
    // The capital B matters to the order of entries: names are compared by code unit, and "B"
    // (0x42) comes before "a" (0x61), so this file is listed ahead of data\a.txt. A comparison
    // that ignored case would put it after.
    write(app_ / "data" / "Big.bin", mixed_bytes(4096, 7));
    // A file without content still has to become an entry, with size 0 and the checksum of no
    // bytes. Its name is also the longest of the five, which the expected "longest name" line
    // relies on.
    write(app_ / "data" / "empty.dat", "");
    // Three bytes long, and third in payload order. The index tests change just this entry and
    // expect "3 bytes" or "4 bytes" in the message, so new content here changes their expectations
    // too.
    write(app_ / "data" / "a.txt", "abc");
  }

  // Enough bytes to keep several compression workers busy, for the tests that need them.
  void make_big_file_large() { write(app_ / "data" / "Big.bin", mixed_bytes(3 << 20, 7)); }

  // Packs the fixture's folder into scratch_/out.exe. The extra options go to the end of the
  // command line, so an option given as the last one without its value really has nothing after
  // it, which the tests of usage errors use.
  Outcome pack(std::vector<std::string> extra = {}, bool terminal = false) {
    std::vector<std::string> arguments = {app_.string(), "--main", "bin\\app.exe", "-o", (scratch_ / "out.exe").string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return run(arguments, terminal);
  }

  // The spec the executable's record holds, as UTF-8.
  static std::string spec_of(const fs::path& executable) {
    std::u16string spec = read_target_spec(read(executable));
    return std::string(spec.begin(), spec.end());  // the tests' specs are ASCII
  }

  // Each case in a fresh scratch folder: the pack fails, names what the case names, and
  // leaves no output behind.
  void expect_refusal(const Refusal& refusal) {
    SCOPED_TRACE(refusal.what);
    // gtest has already called SetUp once for the test. Calling it again removes what the case
    // before arranged, together with any output, so the cases do not depend on their order and a
    // leftover out.exe cannot hide or cause a failure.
    SetUp();
    if (refusal.arrange) refusal.arrange(app_, scratch_);
    std::vector<std::string> arguments = {app_.string(), "-o", (scratch_ / "out.exe").string()};
    bool has_main = false;
    for (std::string argument : refusal.arguments) {
      // The tables write "SCRATCH/" where the scratch folder's path belongs. The prefix has 8
      // characters, so "SCRATCH/stub.exe" becomes scratch_ / "stub.exe". What follows the prefix
      // has to be a relative path, because appending an absolute one would replace scratch_.
      if (argument.rfind("SCRATCH/", 0) == 0) argument = (scratch_ / argument.substr(8)).string();
      has_main = has_main || argument == "--main";
      arguments.push_back(argument);
    }
    // The default main program is added only when the row has no --main of its own, so a row that
    // tests a bad main program sends that option once.
    if (!has_main) arguments.insert(arguments.end(), {"--main", "bin\\app.exe"});
    Outcome packed = run(arguments);
    EXPECT_EQ(packed.status, kExitFailure);
    // rfind with position 0 looks at the start of the text alone, so the result is 0 when the text
    // begins with the prefix and npos otherwise. The tests use this form throughout for "starts
    // with".
    EXPECT_EQ(packed.err.rfind("onefile-pack: error: ", 0), 0u) << packed.err;
    for (const std::string& part : refusal.expected_in_message) {
      EXPECT_NE(packed.err.find(part), std::string::npos) << "missing '" << part << "' in: " << packed.err;
    }
    EXPECT_FALSE(fs::exists(scratch_ / "out.exe"));
    // The packer writes its output under the name with ".partial" added before the file gets its
    // final name. A refusal has to leave neither of the two, or a failed pack would litter the
    // user's folder.
    EXPECT_FALSE(fs::exists(scratch_ / "out.exe.partial"));
  }

  // The tests' program with icons and version information, its manifest `manifest`
  // asking for `level`.
  static std::string fixture_asking_for(const std::string& level, uint16_t manifest = 1) {
    // Writes the manifest into a copy of the fixture as a resource of the neutral language. Under
    // number 1 it is the program's own manifest. Under another number it stands beside manifest 1,
    // which lets a test show that a level asked for there has no effect.
    std::ostringstream program;
    write_with_resource(read(ONEFILE_TEST_IDENTITY_FIXTURE), {win::kManifestType, manifest, win::kNeutralLanguage},
                        "<assembly><requestedExecutionLevel level='" + level + "'/></assembly>", program);
    return program.str();
  }

  // What `list` shows before the entries of an executable packed from the folder SetUp
  // makes (five files), with the stub's subsystem and the build's stub as its main program.
  static std::string executable_lines(const fs::path& executable) {
    // Builds the expected text from the sizes and positions found in this very executable, so it
    // holds for any stub and any compressed size. The fixed parts are the wording, the order of
    // the lines and the count of five entries.
    std::string bytes = read(executable);
    // Both views point into `bytes`, which is why subtracting the two data pointers further down
    // gives the resource's offset in the file. A missing resource makes value() throw, and the
    // test fails there instead of comparing nonsense.
    std::string_view payload = find_resource(bytes, kPayloadResourceKey).value();
    std::string_view index = find_resource(bytes, kEntryIndexResourceKey).value();
    return "target spec: " + spec_of(executable) + "\n" + kDefaultKeepLine + "\n" + kAsInvokerSettingsLine +
           "\nsubsystem: windows\npayload: " +
           std::to_string(payload.size()) +
           " bytes at file offset " + std::to_string(payload.data() - bytes.data()) + "\nindex: 5 entries in " +
           std::to_string(index.size()) + " bytes, bound to the payload\n" + kStubIdentity;
  }

  // The files SetUp makes, as the payload's entries list them: the main program first.
  std::vector<EntryHeader> app_entries() const {
    // The names are listed by hand in the order the payload must have: the main program, then the
    // rest by code unit with folders written out, so "data\..." comes before "readme.txt". Size
    // and checksum are read from disk at the time of the call, so a test that changes a file first
    // gets values that match.
    std::vector<EntryHeader> entries;
    for (const char* name : {"bin/app.exe", "data/Big.bin", "data/a.txt", "data/empty.dat", "readme.txt"}) {
      std::string content = read(app_ / name);
      std::string entry_name = name;
      // The files are found on Linux with "/", but the payload's entries separate folders with a
      // backslash, so "data/a.txt" is expected as "data\a.txt".
      std::replace(entry_name.begin(), entry_name.end(), '/', '\\');
      entries.push_back({std::u16string(entry_name.begin(), entry_name.end()), content.size(), entry_checksum(content)});
    }
    return entries;
  }

  fs::path scratch_, app_;
};

std::string without_trailing_blanks(std::string text) {
  // For text of blanks only, find_last_not_of gives npos, and adding 1 wraps around to 0, so the
  // whole text is erased. For "ab  " it gives 1, and the erase starts at 2. Both the blank line
  // and the padded drawing depend on this.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Replays `written` on one line of a terminal: "\r" takes the cursor back to the start of
// the line, and every other character takes the cell under the cursor. After each drawing
// (the text up to a "\r") the line must show that drawing alone, with nothing of a longer
// one before it left at its end; at the end the line must be blank, with the cursor at its
// start, so that what follows starts on a clean line. How many drawings there are and how
// wide each is (the rate's text) depend on timing; what the terminal shows does not.
void expect_each_drawing_alone_then_a_blank_line(const std::string& written) {
  // `line` holds the cells of the terminal line, and `drawing` the characters since the last "\r",
  // so drawing.size() is also the cursor's column. After "\rabc\rde\r" the cells read "dec" while
  // the drawing was "de", which fails; with "de " in its place the "c" is covered and it passes.
  std::string line, drawing;
  for (char c : written) {
    if (c == '\r') {
      EXPECT_EQ(without_trailing_blanks(line), without_trailing_blanks(drawing)) << "the line after drawing '" << drawing << "'";
      drawing.clear();
      continue;
    }
    // Text inside the line replaces the cell under the cursor, and text past its end makes the
    // line longer. The line never gets shorter, which is what makes a leftover from a longer
    // drawing visible here.
    if (drawing.size() < line.size()) {
      line[drawing.size()] = c;
    } else {
      line += c;
    }
    drawing += c;
  }
  // An empty drawing at the end means that the last character was a "\r", so the cursor is at the
  // start of the line. The blank cells alone would not show that.
  EXPECT_EQ(drawing, "") << "the cursor stands after '" << drawing << "'";
  EXPECT_EQ(without_trailing_blanks(line), "") << "the line is not wiped at the end";
}

// Draws a line with large sizes and then one with the smallest, so the second has to blank out the
// end of the first. The ProgressLine lives in an inner block because the final wipe is expected
// when it is destroyed, before the text is examined.
TEST(ProgressLine, AShorterDrawingCoversTheLongerOneAndClearingLeavesABlankLine) {
  std::ostringstream written;
  {
    ProgressLine progress(written, true);
    // Each pass shows whole (every file done), so neither drawing waits for the next tenth
    // of a second. No bytes read give a rate of 0 B/s, the shortest there is.
    constexpr uint64_t kTenGiB = uint64_t{10} << 30;
    // The values are, in order: whether this is the compressing pass, files done, files in total,
    // bytes read, bytes in total and bytes written. 10 << 30 bytes are shown as 10.0 GiB.
    progress.show({true, 3, 3, kTenGiB, kTenGiB, kTenGiB});
    progress.show({true, 1, 1, 0, 0, 0});
  }
  std::string drawn = written.str();
  ASSERT_NE(drawn.find("\rcompressing 3/3 files, 100% of 10.0 GiB read, 10.0 GiB written, "), std::string::npos)
      << drawn;
  ASSERT_NE(drawn.find("\rcompressing 1/1 files, 100% of 0 B read, 0 B written, 0 B/s"), std::string::npos) << drawn;
  expect_each_drawing_alone_then_a_blank_line(drawn);
}

// Compares the complete output of `list`, so a line that is added, dropped or moved fails here,
// whatever other tests look for in single lines.
TEST_F(PackerCli, ListShowsTheMainProgramFirstThenEveryFileInUnitOrder) {
  Outcome packed = pack();
  ASSERT_EQ(packed.status, kExitOk) << packed.err;
  Outcome listed = run({"list", (scratch_ / "out.exe").string()});
  ASSERT_EQ(listed.status, kExitOk) << listed.err;

  std::string expected = executable_lines(scratch_ / "out.exe");
  for (const EntryHeader& entry : app_entries()) {
    char line[64];
    // Size and checksum fill 12 + 2 + 8 + 2 = 24 characters before the name for sizes of up to 12
    // digits. The test that looks for the main program in the first entry skips this same width of
    // 24. Even a 20-digit size fits the buffer of 64.
    std::snprintf(line, sizeof line, "%12llu  %08x  ", static_cast<unsigned long long>(entry.size), entry.checksum);
    expected += line + std::string(entry.name.begin(), entry.name.end()) + "\n";  // ASCII names
  }
  // "data\empty.dat" has 4 + 1 + 9 = 14 characters, against 12 for data\Big.bin and 11 for
  // bin\app.exe.
  expected += "longest name: 14 characters, data\\empty.dat\n";
  EXPECT_EQ(listed.out, expected);
}

TEST_F(PackerCli, SummaryNamesFilesSizesRatioAndTime) {
  make_big_file_large();  // sizes shown in MiB
  Outcome packed = pack();
  ASSERT_EQ(packed.status, kExitOk) << packed.err;
  EXPECT_EQ(packed.err, "");
  uint64_t input_bytes = 0;
  // Adds up the regular files alone, since the walk also yields the folders themselves, whose
  // sizes are no part of the input that the summary reports.
  for (const auto& file : fs::recursive_directory_iterator(app_)) input_bytes += file.is_regular_file() ? file.file_size() : 0;
  char input_size[32];
  std::snprintf(input_size, sizeof input_size, "%.1f MiB", input_bytes / 1048576.0);
  EXPECT_EQ(packed.out.rfind("onefile-pack: packed 5 files (" + std::string(input_size) + ") into " +
                                 (scratch_ / "out.exe").string() + " (",
                             0),
            0u)
      << packed.out;
  // The percentage and the time differ from machine to machine, so only the text between them is
  // checked. The part before them is compared exactly, including the output's path.
  EXPECT_NE(packed.out.find("%) in "), std::string::npos) << packed.out;
  EXPECT_EQ(std::count(packed.out.begin(), packed.out.end(), '\n'), 1);
  // With --quiet a pack that succeeds writes nothing to either stream. Warnings are another
  // matter: the deep tree test expects one in spite of --quiet.
  Outcome quiet = pack({"--quiet"});
  EXPECT_EQ(quiet.status, kExitOk);
  EXPECT_EQ(quiet.out + quiet.err, "");
}

TEST_F(PackerCli, ShowsProgressOnATerminalAndClearsItBeforeTheSummary) {
  Outcome packed = pack({}, true);
  ASSERT_EQ(packed.status, kExitOk);
  // The last drawing of each pass shows every file done, with the bytes and a rate.
  EXPECT_NE(packed.err.find("\rchecksumming 5/5 files, 100% of "), std::string::npos) << packed.err;
  // Searches from the end, because the pass may have been drawn many times and the last drawing is
  // the one that must show the finished state.
  size_t last = packed.err.rfind("\rcompressing 5/5 files, 100% of ");
  ASSERT_NE(last, std::string::npos) << packed.err;
  // Cuts out the text between two carriage returns. With the first at 10 and the next at 60, this
  // takes 49 characters from position 11, up to and including position 59. What is left is one
  // drawing with the blanks that pad it.
  std::string line = packed.err.substr(last + 1, packed.err.find('\r', last + 1) - last - 1);
  EXPECT_NE(line.find(" read, "), std::string::npos) << line;
  EXPECT_NE(line.find(" written, "), std::string::npos) << line;
  EXPECT_NE(line.find("/s"), std::string::npos) << line;
  EXPECT_EQ(line.find(" left"), std::string::npos) << "a time left after the end: " << line;
  expect_each_drawing_alone_then_a_blank_line(packed.err);
  // --quiet wins over the terminal: no drawing at all, not even the wipe.
  EXPECT_EQ(pack({"--quiet"}, true).err, "");
}

// Packing must give the same bytes however the work is divided among threads. A count of 1 appears
// again in the loop, so a plain repeat with an unchanged thread count is compared too. The larger
// file matters, since 4096 bytes would not give several workers anything to share.
TEST_F(PackerCli, OutputIsTheSameForEveryRunAndThreadCount) {
  make_big_file_large();
  ASSERT_EQ(pack({"--threads", "1"}).status, kExitOk);
  std::string one_thread = read(scratch_ / "out.exe");
  for (const char* threads : {"1", "2", "3"}) {
    ASSERT_EQ(pack({"--threads", threads}).status, kExitOk);
    EXPECT_TRUE(read(scratch_ / "out.exe") == one_thread) << "with " << threads << " threads";
  }
}

TEST_F(PackerCli, PayloadOnlyWritesTheResourceThatTheExecutableCarries) {
  ASSERT_EQ(pack().status, kExitOk);
  // The main program is given with "/" here and with a backslash in pack(), and the payloads still
  // have to be equal byte for byte, so the way it was typed leaves no trace in them.
  Outcome payload_only = run({app_.string(), "--main", "bin/app.exe", "--payload-only", (scratch_ / "payload.bin").string()});
  ASSERT_EQ(payload_only.status, kExitOk) << payload_only.err;
  std::string executable = read(scratch_ / "out.exe");
  std::string payload = read(scratch_ / "payload.bin");
  std::optional<std::string_view> resource = find_resource(executable, kPayloadResourceKey);
  ASSERT_TRUE(resource.has_value());
  EXPECT_TRUE(*resource == payload);
  std::string listed = run({"list", (scratch_ / "out.exe").string()}).out;
  // `list` on a bare payload prints the entries without the lines about the executable. Put behind
  // executable_lines, its output has to equal the listing of the executable.
  EXPECT_EQ(executable_lines(scratch_ / "out.exe") + run({"list", (scratch_ / "payload.bin").string()}).out, listed);
}

// The frame header: descriptor 0 (no content size, no checksum, not single-segment),
// then the window descriptor, whose exponent is the window log minus 10; the 15 trailing
// bytes end the payload. The folders hold a main program and one file sized to put the
// whole entry list just below or just above a power of two: names, sizes and checksums
// add well under 4096 bytes to the contents. Without --window-log, the window stops at
// 2^24 at levels 8 to 10 and at 2^25 at the others.
TEST_F(PackerCli, FrameHeaderCarriesTheSmallestWindowThatHoldsTheEntryList) {
  const std::string program = read(ONEFILE_TEST_STUB);
  // The full stub is larger than the smallest list tested here. The first 512 bytes keep the
  // headers that the packer looks at, so the whole list can stay at about 600 bytes and the window
  // can drop to its lowest value, 2^10.
  const std::string tiny_program = program.substr(0, 512);  // the headers alone: a PE program to the packer
  struct Case {
    const char* what;
    const std::string* main_program;
    uint64_t list_content_bytes;  // the main program's and the data file's contents together
    std::vector<std::string> extra;
    int window_log;
  };
  // The three cases of 2^24 + 1 bytes without --window-log differ only in the level. The list
  // needs a window of 2^25: level 3 grants it, while level 10 and the default level stop at 2^24.
  const Case cases[] = {
      {"a list far below 2^10", &tiny_program, 600, {}, 10},
      {"a list just below 2^22", &program, (uint64_t{1} << 22) - 4096, {}, 22},
      {"a list just above 2^22", &program, (uint64_t{1} << 22) + 1, {}, 23},
      {"a list above 2^22 under a limit of 2^20", &program, (uint64_t{1} << 22) + 1, {"--window-log", "20"}, 20},
      {"a list below 2^22 under a limit of 2^27", &program, (uint64_t{1} << 22) - 4096, {"--window-log", "27"}, 22},
      {"a list above 2^24 at the default level", &program, (uint64_t{1} << 24) + 1, {}, 24},
      {"a list above 2^24 at level 3", &program, (uint64_t{1} << 24) + 1, {"--level", "3"}, 25},
      {"a list above 2^24 at level 10", &program, (uint64_t{1} << 24) + 1, {"--level", "10"}, 24},
      {"a list above 2^24 under a limit of 2^27", &program, (uint64_t{1} << 24) + 1, {"--window-log", "27"}, 25},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // The five files from SetUp would add to the list and push it over a power of two, so the
    // folder is made anew with two files.
    fs::remove_all(app_);
    write(app_ / "app.exe", *test.main_program);
    // The data file takes what the main program leaves of the wanted total: with 600 bytes and a
    // program of 512 it gets 88. The subtraction is unsigned, so a total below the main program's
    // size would wrap around to a huge length.
    write(app_ / "data.bin", mixed_bytes(test.list_content_bytes - test.main_program->size(), 7));
    std::vector<std::string> arguments = {app_.string(), "--main", "app.exe", "--payload-only",
                                          (scratch_ / "payload.bin").string()};
    arguments.insert(arguments.end(), test.extra.begin(), test.extra.end());
    ASSERT_EQ(run(arguments).status, kExitOk);
    std::string payload = read(scratch_ / "payload.bin");
    // Three bytes stand before the frame, and the shortest frame header looked at here has six:
    // four of magic, one descriptor and one for the window. The check keeps the fixed positions
    // below inside the payload.
    ASSERT_GT(payload.size(), 3 + 6 + kTrailerBytes);
    // The magic number of a Zstandard frame, 0xFD2FB528, with its lowest byte first.
    EXPECT_EQ(payload.substr(3, 4), std::string("\x28\xb5\x2f\xfd"));
    EXPECT_EQ(static_cast<unsigned char>(payload[7]), 0x00);
    // The exponent sits in the upper five bits and the lower three stay 0, so the window is an
    // exact power of two. A window log of 22 gives 12 << 3 = 0x60, and one of 10 gives 0.
    EXPECT_EQ(static_cast<unsigned char>(payload[8]), (test.window_log - 10) << 3);
    std::string trailer = payload.substr(payload.size() - kTrailerBytes);
    uint64_t recorded = 0;
    // The number is stored with its lowest byte first, so the loop starts at the highest and
    // shifts each next one in below it. The first byte therefore ends in the lowest place.
    for (int i = 7; i >= 0; --i) recorded = recorded << 8 | static_cast<unsigned char>(trailer[kTrailerZeroBytes + i]);
    EXPECT_EQ(trailer.substr(0, kTrailerZeroBytes), std::string(kTrailerZeroBytes, '\0'));
    // The recorded number counts everything that stands before it, which is the payload without
    // the 8 bytes of the number itself. A payload of 1000 bytes records 992.
    EXPECT_EQ(recorded, payload.size() - 8);
  }
}

TEST_F(PackerCli, ExtractWritesTheFolderBack) {
  // Folders without files have no entry in the payload, so extract must not make them again. The
  // check after the loop relies on this folder being there when the pack is made.
  fs::create_directories(app_ / "nothing" / "here");
  ASSERT_EQ(pack().status, kExitOk);
  Outcome extracted = run({"extract", (scratch_ / "out.exe").string(), (scratch_ / "copy").string()});
  ASSERT_EQ(extracted.status, kExitOk) << extracted.err;
  for (const auto& file : fs::recursive_directory_iterator(app_)) {
    if (!file.is_regular_file()) continue;
    fs::path relative = fs::relative(file.path(), app_);
    EXPECT_TRUE(read(scratch_ / "copy" / relative) == read(file.path())) << relative;
  }
  EXPECT_FALSE(fs::exists(scratch_ / "copy" / "nothing"));
}

TEST_F(PackerCli, VerifyPassesASoundPackAndFailsOnAFlippedByte) {
  make_big_file_large();
  ASSERT_EQ(pack().status, kExitOk);
  fs::path out = scratch_ / "out.exe";
  Outcome sound = run({"verify", out.string()});
  EXPECT_EQ(sound.status, kExitOk) << sound.err;
  EXPECT_NE(sound.out.find("every checksum matches"), std::string::npos);

  std::string executable = read(out);
  std::string_view payload = *find_resource(executable, kPayloadResourceKey);
  // The view points into `executable`, so this is the payload's position in the file. The damaged
  // copies have the same length, and the position holds for them as well.
  size_t payload_offset = payload.data() - executable.data();
  // Most of the frame is the compressed content of data/Big.bin. A flip there either
  // breaks the frame or changes content under its checksum: both must fail.
  for (size_t offset : {payload.size() / 3, payload.size() / 2, payload.size() * 2 / 3}) {
    std::string damaged = executable;
    // Flips one bit, so the byte changes whatever its value was; storing a fixed value could leave
    // the file as it was. Each round starts from a fresh copy and holds a single fault.
    damaged[payload_offset + offset] ^= 0x20;
    write(scratch_ / "damaged.exe", damaged);
    Outcome verified = run({"verify", (scratch_ / "damaged.exe").string()});
    EXPECT_EQ(verified.status, kExitFailure) << "flipped payload byte " << offset;
    EXPECT_NE(verified.err.find((scratch_ / "damaged.exe").string()), std::string::npos) << verified.err;
  }
}

TEST_F(PackerCli, VerifyAndExtractNameTheEntryWhoseChecksumDoesNotMatch) {
  std::string list;
  append_entry(list, u"app.exe", read(ONEFILE_TEST_STUB));
  // The header is written by hand with a made-up checksum, and its three bytes of content follow
  // separately. append_entry, used for the entries around it, works out the matching checksum
  // itself, so this is the one entry that is wrong.
  append_entry_header(list, u"data\\b.txt", 3, 0x12345678);
  list += "abc";
  append_entry(list, u"later.txt", "later");
  // Two zero bytes close the entry list, which is then compressed and wrapped into a complete
  // payload. The format is therefore sound and the checksum alone is at fault.
  list += std::string(2, '\0');
  write(scratch_ / "payload.bin", wrap_payload(compress_frame(list, {})));
  // Entries are counted from 1, with the main program as the first, so data\b.txt is entry 2. The
  // message gives both values: the one computed from "abc" and the one the entry claims.
  char expected[128];
  std::snprintf(expected, sizeof expected, "entry 2 'data\\b.txt': the content's CRC-32 gives the checksum %08x, the entry says 12345678",
                entry_checksum("abc"));
  Outcome verified = run({"verify", (scratch_ / "payload.bin").string()});
  EXPECT_EQ(verified.status, kExitFailure);
  EXPECT_NE(verified.err.find(expected), std::string::npos) << verified.err;

  // extract stops where the launcher stops: at the damaged entry, which stays written.
  Outcome extracted = run({"extract", (scratch_ / "payload.bin").string(), (scratch_ / "copy").string()});
  EXPECT_EQ(extracted.status, kExitFailure);
  EXPECT_NE(extracted.err.find(expected), std::string::npos) << extracted.err;
  // The entries are written in payload order. The one before the damaged entry is complete, the
  // damaged one is on disk with the content it carried, and the one after it was not begun.
  EXPECT_TRUE(read(scratch_ / "copy" / "app.exe") == read(ONEFILE_TEST_STUB));
  EXPECT_EQ(read(scratch_ / "copy" / "data" / "b.txt"), "abc");
  EXPECT_FALSE(fs::exists(scratch_ / "copy" / "later.txt"));
}

// The index beside the payload lists every entry in payload order with its size and
// stored checksum, and is bound to the payload that the executable carries.
TEST_F(PackerCli, PackWritesTheIndexOfItsEntriesBesideThePayload) {
  ASSERT_EQ(pack().status, kExitOk);
  std::string executable = read(scratch_ / "out.exe");
  std::string_view payload = find_resource(executable, kPayloadResourceKey).value();
  std::optional<std::string_view> index = find_resource(executable, kEntryIndexResourceKey);
  ASSERT_TRUE(index.has_value());
  auto bytes = [](std::string_view view) { return reinterpret_cast<const unsigned char*>(view.data()); };
  // This has to come before the walk below: the cursor is given the index's address without its
  // length, so it relies on the structure having been checked. The check takes the payload too,
  // because it also covers whether the index belongs to it.
  ASSERT_TRUE(check_entry_index(bytes(*index), index->size(), bytes(payload), payload.size()));

  std::vector<EntryHeader> listed;
  IndexCursor cursor = first_index_entry(bytes(*index));
  // next_index_entry fills `entry` and moves the cursor on, and its false result after the last
  // entry ends the loop. There is no count to keep in step.
  for (IndexEntry entry; next_index_entry(cursor, entry);) {
    std::u16string name;
    // Each unit of a name takes two bytes with the low one first: the bytes 62 00 make 0x0062,
    // "b". Joining single bytes avoids any demand on how the name is aligned in the resource.
    for (size_t i = 0; i < entry.name_units; ++i) name.push_back(static_cast<char16_t>(entry.name[2 * i] | entry.name[2 * i + 1] << 8));
    listed.push_back({name, entry.size, entry.checksum});
  }
  std::vector<EntryHeader> expected = app_entries();
  // An assertion rather than an expectation, since the loop below uses one position in both lists
  // and would run past the end of the shorter one.
  ASSERT_EQ(listed.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(listed[i].name == expected[i].name);
    EXPECT_EQ(listed[i].size, expected[i].size);
    EXPECT_EQ(listed[i].checksum, expected[i].checksum);
  }
  Outcome verified = run({"verify", (scratch_ / "out.exe").string()});
  EXPECT_EQ(verified.status, kExitOk) << verified.err;
  EXPECT_NE(verified.out.find("verified, every checksum matches and the entry index agrees\n"), std::string::npos)
      << verified.out;
}

// Executables whose index stands in each way against the payload beside it: list says how
// it stands, and verify fails, naming the file and the fault, whenever the index disagrees
// with its payload. Without an index, list says so and verify passes.
TEST_F(PackerCli, ListAndVerifySayHowTheIndexStandsAgainstThePayload) {
  ASSERT_EQ(pack().status, kExitOk);
  // Read now because a later pack in this test replaces out.exe. The payload and the index taken
  // from it are copied into strings of their own, so the cases can change them freely.
  const std::string packed = read(scratch_ / "out.exe");
  const std::string payload(find_resource(packed, kPayloadResourceKey).value());
  const std::string index(find_resource(packed, kEntryIndexResourceKey).value());
  const std::vector<EntryHeader> entries = app_entries();
  const std::string stub = read(ONEFILE_TEST_STUB);
  // The executable made from `image` with `payload` as resource 27 and, when given, `index` as 28.
  auto with = [](const std::string& image, const std::string& payload, std::optional<std::string> index) {
    // A resource that the image already has is replaced, but nothing is taken away. The case
    // without an index is therefore made from the bare stub: `packed` would keep the index it came
    // with.
    std::ostringstream out;
    std::vector<KeyedResource> beside;
    if (index) beside.push_back({kEntryIndexResourceKey, *index});
    write_with_resources(image, kPayloadResourceKey, payload, beside, {}, out);
    return out.str();
  };
  // An index of `changed` entries that is bound to the payload all the same.
  auto bound_index_of = [&](std::function<void(std::vector<EntryHeader>&)> change) {
    // The index is laid out from the changed entries and the unchanged payload, so its structure
    // and its binding are both right. Only comparing it entry by entry with the payload, as verify
    // does, can find the lie.
    std::vector<EntryHeader> changed = entries;
    change(changed);
    return lay_out_entry_index(changed, payload);
  };
  // One bit in the middle of the index is changed. `list` has to call this malformed, not unbound,
  // so damage to the index is found before its tie to the payload is judged.
  std::string flipped = index;
  flipped[index.size() / 2] ^= 0x01;
  // A payload of the same size and entries: one of the seven zeros after the frame, which
  // the launcher never reads, set.
  std::string same_size_payload = payload;
  // The trailer begins with the zeros, so its first byte is the first one after the frame. The
  // size stays the same, and only the hash can tell that the payload is another one.
  same_size_payload[payload.size() - kTrailerBytes] = 1;
  ASSERT_EQ(pack({"--level", "3"}).status, kExitOk);
  // The view points into the temporary string that read returns. The new string copies it within
  // the same expression, before the temporary is gone.
  const std::string other_payload(find_resource(read(scratch_ / "out.exe"), kPayloadResourceKey).value());
  // The case with the replaced payload expects the message about two different sizes. If both
  // levels gave equally large payloads, the message about the hash would come instead, so the
  // difference is made certain here.
  ASSERT_NE(other_payload.size(), payload.size());

  auto bound = [](size_t count, const std::string& index) {
    return "index: " + std::to_string(count) + " entries in " + std::to_string(index.size()) + " bytes, bound to the payload";
  };
  const std::string malformed = "index: malformed, so the launcher ignores it";
  const std::string unbound = "index: not bound to this payload, so the launcher ignores it";
  const std::string malformed_problem = "the entry index (resource RT_RCDATA 28) is malformed";
  const std::string entry_3 = "entry 3 of the entry index is ";
  // Position 2 in the vector is data\a.txt, which the messages call entry 3 because they count
  // from 1. Three of the changes below are made to this entry, each in one field.
  const std::string resized = bound_index_of([](auto& e) { e[2].size = 4; });
  const std::string renamed = bound_index_of([](auto& e) { e[2].name = u"data\\b.txt"; });
  const std::string checksum_changed = bound_index_of([](auto& e) { e[2].checksum ^= 1; });
  const std::string shorter = bound_index_of([](auto& e) { e.pop_back(); });
  // The last entry is doubled, so the index lists 6 against the payload's 5. Together with the
  // shorter index this shows that a difference in number is reported as such, in either direction.
  const std::string longer = bound_index_of([](auto& e) { e.push_back(e.back()); });
  struct Case {
    const char* what;
    std::string executable;
    std::string list_line;
    std::string problem;  // empty: verify passes
  };
  const Case cases[] = {
      {"as packed", packed, bound(5, index), ""},
      {"without an index", with(stub, payload, std::nullopt), "index: none", ""},
      {"with one byte of the index changed", with(packed, payload, flipped), malformed, malformed_problem},
      {"with the index cut short", with(packed, payload, index.substr(0, index.size() - 1)), malformed, malformed_problem},
      {"with resource 27 replaced after packing", with(packed, other_payload, index), unbound,
       "the entry index describes a payload of " + std::to_string(payload.size()) + " bytes, but the payload is " +
           std::to_string(other_payload.size()) + " bytes"},
      {"with resource 27 replaced by a payload of the same size", with(packed, same_size_payload, index), unbound,
       "the entry index holds the hash of another payload of the same size"},
      {"with an entry's size changed", with(packed, payload, resized), bound(5, resized),
       entry_3 + "'data\\a.txt', 4 bytes, checksum "},
      {"with an entry's name changed", with(packed, payload, renamed), bound(5, renamed), entry_3 + "'data\\b.txt', 3 bytes"},
      {"with an entry's checksum changed", with(packed, payload, checksum_changed), bound(5, checksum_changed),
       entry_3 + "'data\\a.txt', 3 bytes, checksum " + format_checksum(entries[2].checksum ^ 1) +
           "; the payload's is 'data\\a.txt', 3 bytes, checksum " + format_checksum(entries[2].checksum)},
      {"with the last entry left out", with(packed, payload, shorter), bound(4, shorter),
       "the entry index lists 4 entries, the payload holds 5"},
      {"with an entry more", with(packed, payload, longer), bound(6, longer),
       "the entry index lists 6 entries, the payload holds 5"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    fs::path file = scratch_ / "case.exe";
    write(file, test.executable);
    Outcome listed = run({"list", file.string()});
    // `list` succeeds in each case, also with a malformed index: it describes what it finds.
    // Failing on a disagreement is left to verify.
    ASSERT_EQ(listed.status, kExitOk) << listed.err;
    EXPECT_NE(listed.out.find(" bytes at file offset "), std::string::npos) << listed.out;
    // The line breaks on both sides make this match the whole line and its place, directly before
    // the icon line. Without them, text added at either end would go unnoticed.
    EXPECT_NE(listed.out.find("\n" + test.list_line + "\nicon: "), std::string::npos) << listed.out;
    Outcome verified = run({"verify", file.string()});
    if (test.problem.empty()) {
      EXPECT_EQ(verified.status, kExitOk) << verified.err;
      // An executable without an index still verifies, but the verdict must not claim that an
      // index agreed, so the expected sentence is the shorter one.
      std::string verdict = test.list_line == "index: none" ? ") verified, every checksum matches\n"
                                                            : ") verified, every checksum matches and the entry index agrees\n";
      EXPECT_NE(verified.out.find(verdict), std::string::npos) << verified.out;
    } else {
      EXPECT_EQ(verified.status, kExitFailure);
      EXPECT_NE(verified.err.find("onefile-pack: error: '" + file.string() + "': " + test.problem), std::string::npos)
          << verified.err;
    }
  }
}

TEST_F(PackerCli, ExtractRefusesANameTheLauncherRefusesBeforeWritingIt) {
  // One name climbs out of the target folder and the other names a drive, which would make the
  // path absolute on Windows. Either would put the file somewhere other than the folder the user
  // gave.
  for (const std::u16string& name : {std::u16string(u"..\\escaped.txt"), std::u16string(u"C:\\x.txt")}) {
    write(scratch_ / "payload.bin", build_payload({{u"app.exe", read(ONEFILE_TEST_STUB)}, {name, "out"}}));
    // The target is one folder deeper than it needs to be, so a name that climbs up by one would
    // land in scratch_/copy, where the next check looks for it.
    Outcome extracted = run({"extract", (scratch_ / "payload.bin").string(), (scratch_ / "copy" / "inner").string()});
    EXPECT_EQ(extracted.status, kExitFailure);
    EXPECT_NE(extracted.err.find("the launcher refuses this name"), std::string::npos) << extracted.err;
    EXPECT_FALSE(fs::exists(scratch_ / "copy" / "escaped.txt"));
    // On Linux a backslash is an ordinary character in a file name. A careless extract could thus
    // make a file that is literally called "..\escaped.txt" inside the target, and that must not
    // happen either.
    EXPECT_FALSE(fs::exists(scratch_ / "copy" / "inner" / "..\\escaped.txt"));
  }
}

TEST_F(PackerCli, EmptyFoldersGiveOneWarning) {
  // The warning counts three folders: logs, cache\a and cache\b. cache itself is not among them,
  // as it holds folders. The names come in sorted order and on one line, however many there are.
  fs::create_directories(app_ / "logs");
  fs::create_directories(app_ / "cache" / "a");
  fs::create_directories(app_ / "cache" / "b");
  Outcome packed = pack();
  EXPECT_EQ(packed.status, kExitOk);
  EXPECT_EQ(packed.err,
            "onefile-pack: warning: 3 empty folders cannot be carried and will not exist when the program runs: "
            "cache\\a, cache\\b, logs\n");
}

TEST_F(PackerCli, SymbolicLinksInsideTheFolderAreCarriedAsWhatTheyLeadTo) {
  // The target of a link is read from the link's own folder, so "../readme.txt" in data leads to
  // app/readme.txt and stays inside. The second link makes all of data appear once more under the
  // name "more".
  fs::create_symlink("../readme.txt", app_ / "data" / "link.txt");
  fs::create_directory_symlink("data", app_ / "more");
  ASSERT_EQ(pack().status, kExitOk);
  Outcome listed = run({"list", (scratch_ / "out.exe").string()});
  EXPECT_NE(listed.out.find("data\\link.txt\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("more\\a.txt\n"), std::string::npos) << listed.out;
  ASSERT_EQ(run({"extract", (scratch_ / "out.exe").string(), (scratch_ / "copy").string()}).status, kExitOk);
  EXPECT_EQ(read(scratch_ / "copy" / "data" / "link.txt"), "read me\n");
}

TEST_F(PackerCli, NamesUpToTheLauncherLimitAreCarried) {
  // 4 parts of 250 units and 23 more, with 4 separators: 1023 units.
  fs::path deep = app_;
  // Linux allows 255 bytes for one part of a path, so a name of over a thousand has to be spread
  // over several folders. Each folder uses another letter, from "a" to "d".
  for (int i = 0; i < 4; ++i) deep /= std::string(250, 'a' + i);
  // 4 x 250 letters, 4 separators and these 19 letters make 1023. The refusal test builds the same
  // tree with 20 letters here and so gets 1024, the first length that is refused.
  write(deep / std::string(19, 'e'), "deep");
  ASSERT_EQ(pack().status, kExitOk);
  Outcome listed = run({"list", (scratch_ / "out.exe").string()});
  EXPECT_NE(listed.out.find(std::string(19, 'e') + "\n"), std::string::npos);
}

TEST_F(PackerCli, RefusesWhatThePayloadCannotCarryAndNamesIt) {
  auto signed_stub = [](const fs::path&, const fs::path& scratch) {
    // What a signature adds: a certificate table named by data directory 4.
    std::string stub = read(ONEFILE_TEST_STUB);
    // The four-byte field at 0x3C gives the offset of the PE header. Its two low bytes are enough
    // for offsets below 65536.
    uint32_t pe = static_cast<unsigned char>(stub[0x3C]) | static_cast<unsigned char>(stub[0x3D]) << 8;
    // The signature and the file header take 4 + 20 = 24 bytes, and the data directories start 112
    // bytes into a 64-bit optional header. Each directory takes 8 bytes, so number 4 starts 32
    // bytes further on.
    size_t directory = pe + 24 + 112 + 8 * 4;
    // The table is appended to the stub, so its offset is the stub's size before the append. This
    // directory holds a position in the file, unlike the others, which hold an address in the
    // loaded image.
    uint32_t offset = static_cast<uint32_t>(stub.size()), size = 16;
    for (int i = 0; i < 4; ++i) {
      stub[directory + i] = static_cast<char>(offset >> (8 * i));
      stub[directory + 4 + i] = static_cast<char>(size >> (8 * i));
    }
    // A certificate header of 8 bytes, with a length of 16, revision 0x0200 and type 2, then 8
    // bytes of filler. The length is given to the string's constructor because the bytes contain
    // zeros, at which a plain literal would end.
    stub += std::string("\x10\x00\x00\x00\x00\x02\x02\x00", 8) + std::string(8, '\x30');
    write(scratch / "signed.exe", stub);
  };
  // A stub whose target spec record is gone, or has a twin: the magic's bytes changed, or
  // copied into the record's own text.
  auto stub_records = [](int records) {
    return [records](const fs::path&, const fs::path& scratch) {
      std::string stub = read(ONEFILE_TEST_STUB);
      // The magic is built from the same constant that the stub is compiled with, and with a fixed
      // length, so the search finds the stub's real record.
      const std::string magic(ONEFILE_TARGET_SPEC_MAGIC, kTargetSpecMagicBytes);
      size_t record = stub.find(magic);
      // Changing the first byte leaves a stub in which the magic is no longer found. For the twin,
      // the magic is written 64 characters into the record's text, so the search finds a second
      // one although the stub keeps its size.
      if (records == 0) stub[record] ^= 0x20;
      if (records == 2) stub.replace(record + kTargetSpecTextOffset + 64, magic.size(), magic);
      write(scratch / "stub.exe", stub);
    };
  };
  // Each row has one fault, and everything else about the folder is in order, so the message can
  // be traced to that fault. Rows with empty arguments use the default main program.
  const Refusal refusals[] = {
      {"a stub without a target spec record", stub_records(0), {"--stub", "SCRATCH/stub.exe"}, {"stub.exe", "no target spec record"}},
      {"a stub with two target spec records", stub_records(2), {"--stub", "SCRATCH/stub.exe"}, {"stub.exe", "more than one target spec record"}},
      {"a name over 1023 units",
       [](const fs::path& app, const fs::path&) {
         // The same tree as in the test of the longest name allowed, with one letter more: 1000 +
         // 4 + 20 = 1024.
         fs::path deep = app;
         for (int i = 0; i < 4; ++i) deep /= std::string(250, 'a' + i);
         write(deep / std::string(20, 'e'), "deep");
       },
       {},
       {std::string(20, 'e'), "1024 UTF-16 units long, over the 1023"}},
      {"a backslash inside a Linux file name",
       [](const fs::path& app, const fs::path&) { write(app / "data" / "a\\b.txt", "x"); },
       {},
       {"data/a\\b.txt", "< > : \" / \\ | ? *"}},
      {"a device name", [](const fs::path& app, const fs::path&) { write(app / "con.txt", "x"); }, {}, {"con.txt", "device name"}},
      {"a trailing dot", [](const fs::path& app, const fs::path&) { write(app / "data." / "x", "x"); }, {}, {"data.", "ends with a dot"}},
      {"names that differ only in case",
       [](const fs::path& app, const fs::path&) { write(app / "README.TXT", "x"); },
       {},
       {"README.TXT", "readme.txt", "differ only in case"}},
      {"a missing main program", nullptr, {"--main", "bin\\nothing.exe"},
       {"bin\\nothing.exe", "is not in the application folder", "No such file or directory"}},
      {"a main program that is no PE program", nullptr, {"--main", "readme.txt"}, {"readme.txt", "no Windows program"}},
      {"a main program whose optional header is unknown",
       [](const fs::path& app, const fs::path&) {
         std::string program = read(app / "bin" / "app.exe");
         // 0x0107 is neither of the two values for 32-bit and 64-bit programs. The rest of the
         // headers stays whole, so this field alone leads to the refusal.
         put16(program, read_layout(program).optional_field(offsetof(win::OptionalHeaderStart, magic)), 0x0107);
         write(app / "bin" / "app.exe", program);
       },
       {},
       {"main program", "bin/app.exe", "unknown optional header"}},
      {"a main program that ends before its subsystem",
       [](const fs::path& app, const fs::path&) {
         std::string program = read(app / "bin" / "app.exe");
         // Keeps one byte of the two that the subsystem takes, the tightest cut that still makes
         // the field unreadable. The position is worked out while the program is whole, before it
         // is cut.
         program.resize(read_layout(program).optional_field(offsetof(win::OptionalHeaderStart, subsystem)) + 1);
         write(app / "bin" / "app.exe", program);
       },
       {},
       {"main program", "bin/app.exe", "truncated PE image"}},
      {"a link that leads outside",
       [](const fs::path& app, const fs::path& scratch) {
         // The file that the link leads to exists, so the refusal must come from where it lies and
         // cannot be mistaken for a broken link. From app/data, two steps up is the scratch
         // folder.
         write(scratch / "secret.txt", "x");
         fs::create_symlink("../../secret.txt", app / "data" / "secret.txt");
       },
       {},
       {"data/secret.txt", "leads outside the folder"}},
      {"a link that leads nowhere",
       [](const fs::path& app, const fs::path&) { fs::create_symlink("gone.txt", app / "data" / "broken.txt"); },
       {},
       {"data/broken.txt", "leads to nothing"}},
      {"a link that makes a loop",
       [](const fs::path& app, const fs::path&) { fs::create_directory_symlink("..", app / "data" / "up"); },
       {},
       {"data/up", "a loop"}},
      {"a signed stub", signed_stub, {"--stub", "SCRATCH/signed.exe"}, {"signed.exe", "Authenticode", "sign the packed executable afterwards"}},
  };
  for (const Refusal& refusal : refusals) expect_refusal(refusal);
}

// A build tree and the Windows zip keep the stub beside onefile-pack, an installed tree in
// share/onefile beside the program's bin folder.
TEST_F(PackerCli, TakesTheStubBesideItselfElseFromItsInstalledFolder) {
  // A place puts a good stub, a junk file or nothing at each of the two positions. Where both have
  // a file, the one beside the packer is taken.
  struct Place {
    const char* what;
    const char* beside;     // what lies beside onefile-pack: "stub", "junk" or nothing
    const char* installed;  // what lies in share/onefile
    std::vector<std::string> expected_in_error;  // empty: the pack succeeds
  };
  // In "beside wins" the good stub is the installed one, and the pack still has to fail with an
  // error about the junk file. A packer that fell back to the second place would succeed and so be
  // caught.
  const Place places[] = {
      {"beside only", "stub", nullptr, {}},
      {"installed only", nullptr, "stub", {}},
      {"beside wins", "junk", "stub", {"bin/onefile-launcher.exe'"}},
      {"neither", nullptr, nullptr, {"no stub", "bin/onefile-launcher.exe'", "share/onefile/onefile-launcher.exe'", "--stub"}},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.what);
    // The case's description doubles as a folder name, which gives each case a tree of its own.
    // The bin folder is made even if nothing goes into it, since it is passed as the packer's own
    // folder.
    fs::path prefix = scratch_ / place.what;
    fs::create_directories(prefix / "bin");
    using Placed = std::pair<const char*, fs::path>;
    for (const auto& [content, where] : {Placed{place.beside, prefix / "bin"}, Placed{place.installed, prefix / "share" / "onefile"}}) {
      // A null content leaves the place empty. "junk" is written as such: a file that exists but
      // is no program.
      if (content) write(where / "onefile-launcher.exe", std::string(content) == "stub" ? read(ONEFILE_TEST_STUB) : "junk");
    }
    fs::path output = prefix / "out.exe";
    Outcome packed = run({app_.string(), "--main", "bin\\app.exe", "-o", output.string()}, false, prefix / "bin");
    if (place.expected_in_error.empty()) {
      EXPECT_EQ(packed.status, kExitOk) << packed.err;
      EXPECT_EQ(run({"verify", output.string(), "--quiet"}).status, kExitOk);
    } else {
      EXPECT_EQ(packed.status, kExitFailure);
      EXPECT_FALSE(fs::exists(output));
    }
    for (const std::string& part : place.expected_in_error) {
      EXPECT_NE(packed.err.find(part), std::string::npos) << "missing '" << part << "' in: " << packed.err;
    }
    // The payload alone needs no stub.
    Outcome payload = run({app_.string(), "--main", "bin\\app.exe", "--payload-only", (prefix / "p.bin").string()}, false,
                          prefix / "bin");
    EXPECT_EQ(payload.status, kExitOk) << payload.err;
  }
}

TEST(PackerCliUsage, HelpAndVersionSucceedAndMistakesAreUsageErrors) {
  Outcome help = run({"--help"});
  EXPECT_EQ(help.status, kExitOk);
  EXPECT_NE(help.out.find("--payload-only"), std::string::npos);
  Outcome version = run({"--version"});
  EXPECT_EQ(version.status, kExitOk);
  EXPECT_EQ(version.out.rfind("onefile-pack ", 0), 0u);

  // These end with the status for wrong usage, not with that for failure, although most name a
  // folder "app" and files that need not exist. The command line is thus judged before the
  // application folder is read. The values 28 for the window log and 0 for the level lie just
  // outside what is accepted.
  const std::vector<std::string> mistakes[] = {
      {},
      {"app"},
      {"app", "--main", "a.exe"},
      {"app", "--main", "a.exe", "-o", "x.exe", "--window-log", "28"},
      {"app", "--main", "a.exe", "-o", "x.exe", "--level", "0"},
      {"app", "--main", "a.exe", "-o", "x.exe", "--payload-only", "p.bin"},
      {"app", "--main", "a.exe", "-o", "x.exe", "--icon", "a.ico", "--no-identity"},
      {"app", "--main", "a.exe", "--payload-only", "p.bin", "--icon", "a.ico"},
      {"app", "--main", "a.exe", "--payload-only", "p.bin", "--no-identity"},
      {"app", "--main", "a.exe", "-o", "x.exe", "--subsystem", "posix"},
      {"app", "--main", "a.exe", "--payload-only", "p.bin", "--subsystem", "console"},
      {"list"},
      {"app", "--bogus"},
  };
  for (const std::vector<std::string>& arguments : mistakes) {
    Outcome outcome = run(arguments);
    EXPECT_EQ(outcome.status, kExitUsage) << ::testing::PrintToString(arguments);
    EXPECT_NE(outcome.err, "") << ::testing::PrintToString(arguments);
  }
}

// Here the command line is well formed and a file or folder is absent, so the status is that of a
// failure, and the message repeats the path as given.
TEST(PackerCliUsage, AMissingFileIsAFailureThatNamesIt) {
  for (const char* command : {"list", "verify"}) {
    Outcome outcome = run({command, "/nonexistent/out.exe"});
    EXPECT_EQ(outcome.status, kExitFailure);
    EXPECT_NE(outcome.err.find("/nonexistent/out.exe"), std::string::npos);
  }
  Outcome packed = run({"/nonexistent/app", "--main", "a.exe", "-o", "x.exe"});
  EXPECT_EQ(packed.status, kExitFailure);
  EXPECT_NE(packed.err.find("/nonexistent/app"), std::string::npos);
}

TEST_F(PackerCli, RefusesATargetSpecTheLauncherWouldGetWrongAndNamesTheFault) {
  struct Case {
    std::string spec;
    std::vector<std::string> expected_in_message;
  };
  // Positions count from 1: in "{TEMP}\x{" the placeholder takes 1 to 6, the backslash 7 and the x
  // 8, so the open brace is at 9. The last two rows sit on the limit of 4095: 4096 literal
  // characters are one too many, and {TEMP} with 4095 more makes a text of 4101 that does not fit
  // the stub.
  const Case cases[] = {
      {"", {"the spec is empty", "root of the current drive"}},
      {"{TEMP}\\x{", {"the \"{\" at character 9 is never closed", "drop the rest"}},
      {"data{TEMP", {"the \"{\" at character 5 is never closed"}},
      {"ab{TE{TEMP}", {"the \"{\" at character 3 is not closed before the next \"{\""}},
      {"{}\\x", {"the placeholder at character 1 has no name"}},
      {"{TEMP}\\x{USER}", {"unknown placeholder {USER}", "the launcher would stop"}},
      {"{ TEMP}", {"unknown placeholder { TEMP}"}},
      {"{" + std::string(1024, 'T') + "}", {"unknown placeholder {TTTT"}},
      {std::string(4096, 'a'), {"literal text alone has 4096 characters, more than the 4095"}},
      {"{TEMP}" + std::string(4095, 'a'), {"the stub holds at most 4095"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.spec.substr(0, 40));
    Outcome packed = pack({"--target-spec", test.spec});
    EXPECT_EQ(packed.status, kExitFailure);
    // Ten characters of the spec are enough to see that the message quotes it, and they keep the
    // check usable for a spec of 4096. substr takes less when the spec is shorter, down to nothing
    // for the empty one.
    EXPECT_EQ(packed.err.rfind("onefile-pack: error: the target spec '" + test.spec.substr(0, 10), 0), 0u) << packed.err;
    for (const std::string& part : test.expected_in_message) {
      EXPECT_NE(packed.err.find(part), std::string::npos) << "missing '" << part << "' in: " << packed.err;
    }
    EXPECT_FALSE(fs::exists(scratch_ / "out.exe"));
    EXPECT_FALSE(fs::exists(scratch_ / "out.exe.partial"));
  }
}

TEST_F(PackerCli, StampsEverySpecTheLauncherExpandsWholeAndListShowsIt) {
  // Specs at the edge of what is accepted: placeholders in any letter case, a "}" outside a
  // placeholder as plain text, several placeholders in one part, and exactly 4095 characters. Each
  // must come back from the record unchanged, also in its letter case.
  for (const std::string& spec : {std::string("{Cache_Dir}\\Example\\1.0"), std::string("{temp}\\a}b"),
                                  std::string("{PROGRAM_BASE}-{PID}-{TIME}"), std::string(4095, 'a')}) {
    SCOPED_TRACE(spec.substr(0, 40));
    Outcome packed = pack({"--target-spec", spec});
    ASSERT_EQ(packed.status, kExitOk) << packed.err;
    EXPECT_EQ(spec_of(scratch_ / "out.exe"), spec);
    Outcome listed = run({"list", (scratch_ / "out.exe").string()});
    // Takes the first line with its line break, so nothing may stand after the spec, and the spec
    // must not be shortened for display even at 4095 characters.
    EXPECT_EQ(listed.out.substr(0, listed.out.find('\n') + 1), "target spec: " + spec + "\n");
    EXPECT_EQ(run({"verify", (scratch_ / "out.exe").string(), "--quiet"}).status, kExitOk);
  }
  // A bare payload has no stub into which a spec could be stamped, so the option is refused as
  // wrong usage and not quietly dropped.
  Outcome payload_only = run({app_.string(), "--main", "bin/app.exe", "--payload-only", (scratch_ / "p.bin").string(),
                              "--target-spec", "{TEMP}\\x"});
  EXPECT_EQ(payload_only.status, kExitUsage);
  EXPECT_NE(payload_only.err.find("--payload-only excludes --target-spec"), std::string::npos) << payload_only.err;
}

// The keep period goes beside the packer's own per-build folder only: a folder the user
// chose is never the launcher's to clean up.
TEST_F(PackerCli, StampsTheKeepPeriodBesideTheDefaultTargetOnlyAndListShowsIt) {
  struct Case {
    std::vector<std::string> extra;
    int days;
    std::string listed;
  };
  // The accepted range runs from 0 to 3650. 0 stands for builds that are never removed and is a
  // stamped value, different from kNoKeepPeriod, which is what an output with a target of the
  // user's own carries. One day is shown in the singular.
  const Case cases[] = {
      {{}, 14, kDefaultKeepLine},
      {{"--keep-unused-days", "1"}, 1, "old builds: removed after 1 day without a start"},
      {{"--keep-unused-days", "3650"}, 3650, "old builds: removed after 3650 days without a start"},
      {{"--keep-unused-days", "0"}, 0, "old builds: never removed (--keep-unused-days 0)"},
      {{"--target-spec", "{TEMP}\\.onefile_cache\\app"}, kNoKeepPeriod,
       "old builds: none removed (no keep period stamped)"},
  };
  // Taken from the first case with a default target and compared in the later ones. The period
  // must have no part in the folder's name, or two packs that differ in nothing else would unpack
  // twice.
  std::string default_spec;
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.extra));
    Outcome packed = pack(test.extra);
    ASSERT_EQ(packed.status, kExitOk) << packed.err;
    std::string output = read(scratch_ / "out.exe");
    // Tells whether a settings record was found and read. Without it, a record that says "no
    // period" and an output without any record would look the same, because both give
    // kNoKeepPeriod.
    SettingsRecord how;
    EXPECT_EQ(read_stamped_settings(output, &how).keep_unused_days, test.days);
    EXPECT_EQ(how, SettingsRecord::kRead) << "a user's own target carries the settings too";
    if (test.days != kNoKeepPeriod && default_spec.empty()) default_spec = spec_of(scratch_ / "out.exe");
    if (test.days != kNoKeepPeriod) EXPECT_EQ(spec_of(scratch_ / "out.exe"), default_spec) << "the period changed the folder";
    Outcome listed = run({"list", (scratch_ / "out.exe").string()});
    // The first line is the target spec, so the search for the line break gives the start of the
    // second. The substr after it stops short of that line's own break.
    size_t second_line = listed.out.find('\n') + 1;
    EXPECT_EQ(listed.out.substr(second_line, listed.out.find('\n', second_line) - second_line), test.listed);
    EXPECT_EQ(run({"verify", (scratch_ / "out.exe").string(), "--quiet"}).status, kExitOk);
  }
  // A stub nobody stamped carries no period either.
  SettingsRecord how;
  EXPECT_EQ(read_stamped_settings(read(ONEFILE_TEST_STUB), &how).keep_unused_days, kNoKeepPeriod);
  EXPECT_EQ(how, SettingsRecord::kAbsent);

  // One day above the limit, a negative number, a word, and a valid number together with a target
  // of the user's own. The last is refused because the option would have no effect there.
  const std::vector<std::string> mistakes[] = {
      {"--keep-unused-days", "3651"},
      {"--keep-unused-days", "-1"},
      {"--keep-unused-days", "two"},
      {"--keep-unused-days", "3", "--target-spec", "{TEMP}\\x"},
  };
  for (const std::vector<std::string>& extra : mistakes) {
    SCOPED_TRACE(::testing::PrintToString(extra));
    Outcome packed = pack(extra);
    EXPECT_EQ(packed.status, kExitUsage);
    EXPECT_NE(packed.err.find("--keep-unused-days"), std::string::npos) << packed.err;
  }
  Outcome payload_only = run({app_.string(), "--main", "bin/app.exe", "--payload-only", (scratch_ / "p.bin").string(),
                              "--keep-unused-days", "3"});
  EXPECT_EQ(payload_only.status, kExitUsage);
}

// Whether the packed program may show its error box, and how it finds files in place, are
// stamped into the build settings, whatever the target, and list shows them.
TEST_F(PackerCli, StampsTheErrorDialogAndTheReuseCheckAndListShowsThem) {
  const struct {
    std::vector<std::string> extra;
    ErrorDialog dialog;
    ReuseCheck reuse;
    std::string listed;
  } cases[] = {
      {{}, ErrorDialog::kAuto, ReuseCheck::kContent, kAsInvokerSettingsLine},
      {{"--error-dialog", "auto", "--reuse-check", "content"}, ErrorDialog::kAuto, ReuseCheck::kContent,
       kAsInvokerSettingsLine},
      {{"--error-dialog", "never"}, ErrorDialog::kNever, ReuseCheck::kContent,
       "build settings: execution level asInvoker, error dialog never, reuse check content"},
      {{"--reuse-check", "metadata"}, ErrorDialog::kAuto, ReuseCheck::kMetadata,
       "build settings: execution level asInvoker, error dialog auto, reuse check metadata"},
      {{"--error-dialog", "never", "--reuse-check", "metadata", "--target-spec", "{TEMP}\\.onefile_cache\\app"},
       ErrorDialog::kNever, ReuseCheck::kMetadata,
       "build settings: execution level asInvoker, error dialog never, reuse check metadata"},
  };
  // Each case is checked twice, in the record as the settings reader returns it and in the text of
  // `list`, so a value that is stamped rightly but shown wrongly is noticed.
  for (const auto& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.extra));
    Outcome packed = pack(test.extra);
    ASSERT_EQ(packed.status, kExitOk) << packed.err;
    BuildSettings stamped = read_stamped_settings(read(scratch_ / "out.exe"));
    EXPECT_EQ(stamped.error_dialog, test.dialog);
    EXPECT_EQ(stamped.reuse_check, test.reuse);
    Outcome listed = run({"list", (scratch_ / "out.exe").string()});
    EXPECT_NE(listed.out.find("\n" + test.listed + "\n"), std::string::npos) << listed.out;
  }
  // Unknown values and options without a value. The first element is the option's name, and the
  // loop requires it in the message so that the user sees which option was wrong.
  const std::vector<std::string> mistakes[] = {{"--error-dialog", "always"}, {"--error-dialog", "off"}, {"--error-dialog"},
                                               {"--reuse-check", "time"}, {"--reuse-check"}};
  for (const std::vector<std::string>& extra : mistakes) {
    SCOPED_TRACE(::testing::PrintToString(extra));
    Outcome packed = pack(extra);
    EXPECT_EQ(packed.status, kExitUsage);
    EXPECT_NE(packed.err.find(extra[0]), std::string::npos) << packed.err;
  }
  // Each text is split at its blank into option and value. Both options describe how the launcher
  // behaves, and a bare payload has no place for them.
  for (const char* option : {"--error-dialog never", "--reuse-check metadata"}) {
    std::string text(option);
    Outcome payload_only = run({app_.string(), "--main", "bin/app.exe", "--payload-only", (scratch_ / "p.bin").string(),
                                text.substr(0, text.find(' ')), text.substr(text.find(' ') + 1)});
    EXPECT_EQ(payload_only.status, kExitUsage) << option;
  }
}

// The metadata check keeps its record at the top of the build's folder, under two names
// that no file of the application may then have, in any ASCII case; deeper down they are
// any file's names.
TEST_F(PackerCli, TheMetadataCheckRefusesAFileUnderItsRecordsNames) {
  // The two names of the record: the one in use, and one ending in ".new". The second is written
  // in mixed case, because Windows would take it for the same file.
  for (const char* name : {".onefile.record", ".ONEFILE.Record.new"}) {
    SCOPED_TRACE(name);
    write(app_ / name, "the application's own");
    Outcome refused = pack({"--reuse-check", "metadata"});
    EXPECT_EQ(refused.status, kExitFailure);
    EXPECT_NE(refused.err.find(std::string("'") + name + "'"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--reuse-check content"), std::string::npos) << refused.err;
    // The same folder packs with the default check, which shows that the refusal belongs to the
    // metadata check and that the message's advice to use "--reuse-check content" works.
    EXPECT_EQ(pack({}).status, kExitOk) << "the content check keeps no record";
    // Removed before the next round, which would otherwise meet two forbidden names and could fail
    // over the wrong one.
    fs::remove(app_ / name);
  }
  write(app_ / "bin" / ".onefile.record", "deeper down");
  EXPECT_EQ(pack({"--reuse-check", "metadata"}).status, kExitOk);
  fs::remove(app_ / "bin" / ".onefile.record");
}

// The probe of the Windows build is a console program, the stub a GUI program.
TEST_F(PackerCli, TheOutputTakesTheMainProgramsSubsystemUnlessOneIsAskedFor) {
  const std::string console_program = read(ONEFILE_TEST_CONSOLE_PROGRAM);
  const std::string gui_program = read(ONEFILE_TEST_STUB);
  // The cases below mean something only if the two programs really differ in their subsystem, so
  // this is settled first.
  ASSERT_EQ(read_subsystem(console_program), win::kSubsystemWindowsCui);
  ASSERT_EQ(read_subsystem(gui_program), win::kSubsystemWindowsGui);
  auto subsystem_field = [](const std::string& image) {
    return read_layout(image).optional_field(offsetof(win::OptionalHeaderStart, subsystem));
  };
  std::string native_program = gui_program;  // no program the launcher can start
  // 1 is the subsystem of native programs, neither console nor GUI. The packer must not copy it to
  // the output, which a user could then not start, and so the stub's own value stays.
  put16(native_program, subsystem_field(native_program), 1);
  struct Case {
    const char* what;
    const std::string* main_program;
    std::vector<std::string> extra;
    uint16_t subsystem;
    const char* listed;
  };
  const Case cases[] = {
      {"a console program", &console_program, {}, win::kSubsystemWindowsCui, "console"},
      {"a GUI program", &gui_program, {}, win::kSubsystemWindowsGui, "windows"},
      {"a console program forced to windows", &console_program, {"--subsystem", "windows"}, win::kSubsystemWindowsGui, "windows"},
      {"a GUI program forced to console", &gui_program, {"--subsystem", "console"}, win::kSubsystemWindowsCui, "console"},
      {"a native program keeps the stub's", &native_program, {}, win::kSubsystemWindowsGui, "windows"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    write(app_ / "bin" / "app.exe", *test.main_program);
    Outcome packed = pack(test.extra);
    ASSERT_EQ(packed.status, kExitOk) << packed.err;
    std::string output = read(scratch_ / "out.exe");
    EXPECT_EQ(read_subsystem(output), test.subsystem);
    uint64_t checksum_at = read_layout(output).optional_field(offsetof(win::OptionalHeaderStart, check_sum));
    // The subsystem lies inside the range that the header's checksum covers, so a changed
    // subsystem requires a new checksum. It is computed here from the finished output and compared
    // with the stored one.
    EXPECT_EQ(get32(output, checksum_at), pe_checksum(output)) << "the checksum was not brought up to date";
    Outcome listed = run({"list", (scratch_ / "out.exe").string()});
    EXPECT_NE(listed.out.find("\nsubsystem: " + std::string(test.listed) + "\n"), std::string::npos) << listed.out;
    EXPECT_EQ(run({"verify", (scratch_ / "out.exe").string(), "--quiet"}).status, kExitOk);
  }

  // Nothing else changes: the same folder packed both ways differs in the subsystem and the
  // checksum alone.
  write(app_ / "bin" / "app.exe", console_program);
  ASSERT_EQ(pack().status, kExitOk);
  std::string console_output = read(scratch_ / "out.exe");
  ASSERT_EQ(pack({"--subsystem", "windows"}).status, kExitOk);
  std::string windows_output = read(scratch_ / "out.exe");
  ASSERT_EQ(console_output.size(), windows_output.size());
  uint64_t checksum_at = read_layout(console_output).optional_field(offsetof(win::OptionalHeaderStart, check_sum));
  // Collects the positions that differ instead of stopping at the first, so a failure lists each
  // byte outside the two fields. Equal sizes were asserted above, which keeps the shared position
  // valid in both outputs.
  std::vector<uint64_t> differing;
  for (uint64_t at = 0; at < console_output.size(); ++at) {
    if (console_output[at] != windows_output[at]) differing.push_back(at);
  }
  // Without this check, two equal outputs would pass the loop below, as it would have nothing to
  // look at.
  EXPECT_FALSE(differing.empty());
  for (uint64_t at : differing) {
    // The subsystem takes 2 bytes and the checksum 4. The headers come from the same stub, so
    // positions read from one output are valid for the other.
    bool in_field = (at >= subsystem_field(console_output) && at < subsystem_field(console_output) + 2) ||
                    (at >= checksum_at && at < checksum_at + 4);
    EXPECT_TRUE(in_field) << "byte " << at << " differs";
  }
}

// Without --target-spec: the stub's folder, then the main program's safe name and the
// payload's hash, so that builds never share a folder unless their payloads are equal.
TEST_F(PackerCli, DefaultSpecGivesEachBuildAFolderOfItsOwnBelowTheStubsFolder) {
  EXPECT_EQ(std::u16string(u"{TEMP}\\.onefile_cache"), read_target_spec(read(ONEFILE_TEST_STUB)));
  const std::string root = "{TEMP}\\.onefile_cache\\";
  // Packs with the given main program and returns the stamped spec. out.exe is replaced with each
  // call, so whoever needs the bytes reads them before calling again.
  auto default_spec = [&](const std::string& main) {
    EXPECT_EQ(run({app_.string(), "--main", main, "-o", (scratch_ / "out.exe").string()}).status, kExitOk);
    return spec_of(scratch_ / "out.exe");
  };
  auto id_of = [&](const std::string& spec, const std::string& name) {
    EXPECT_EQ(spec.rfind(root + name + "-", 0), 0u) << spec;
    // min keeps the position inside the text: substr throws when its start lies past the end. A
    // spec that is too short then gives an empty id and fails the check of its length with the
    // spec shown.
    std::string id = spec.substr(std::min(spec.size(), root.size() + name.size() + 1));
    // 16 hexadecimal digits, in lower case, stand for 64 bits of the payload's hash.
    EXPECT_EQ(id.size(), 16u) << spec;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << spec;
    return id;
  };

  std::string first = default_spec("bin\\app.exe");
  std::string first_bytes = read(scratch_ / "out.exe");
  std::string first_id = id_of(first, "app");
  EXPECT_EQ(default_spec("bin/app.exe"), first);
  EXPECT_TRUE(read(scratch_ / "out.exe") == first_bytes) << "a repeated pack differs";

  // Changes one letter and keeps the size, so only a folder name that depends on the files'
  // contents can come out different.
  write(app_ / "data" / "a.txt", "abd");
  std::string changed_id = id_of(default_spec("bin\\app.exe"), "app");
  EXPECT_NE(changed_id, first_id) << "two builds whose files differ share a folder";

  struct Name {
    const char* file;
    const char* folder_name;
  };
  // The extension is dropped, and characters outside a small set are left out: "My App+v2.0.exe"
  // loses its blank and plus but keeps the inner dot. The second name has nothing left from its
  // two letters with umlauts, and "app" takes its place. A name without extension stays as it is.
  const Name names[] = {{"My App+v2.0.exe", "MyAppv2.0"}, {"\xc3\xa4\xc3\xb6.exe", "app"}, {"tool", "tool"},
                        {"x_y-z.com", "x_y-z"}};
  for (const Name& name : names) {
    SCOPED_TRACE(name.file);
    write(app_ / "bin" / name.file, read(ONEFILE_TEST_STUB));
    id_of(default_spec(std::string("bin\\") + name.file), name.folder_name);
    fs::remove(app_ / "bin" / name.file);
  }
}

// The main program, as outside input, and an .ico file, each with one fault: the pack
// stops and names the file and the fault. The faults are made in the bytes of a real
// program with icons and version information, where the resource lies in its file.
TEST_F(PackerCli, RefusesDamagedIconsVersionAndManifestsAndNamesTheFileAndFault) {
  const std::string fixture = read(ONEFILE_TEST_IDENTITY_FIXTURE);
  const std::string ico = read(fs::path(ONEFILE_TEST_FIXTURES) / "other.ico");
  using Change = std::function<void(std::string& bytes, size_t at)>;
  // The fixture as the main program, with `change` made at resource `key`'s bytes.
  auto main_program = [&](ResourceKey key, Change change) {
    // Captures by value, since the returned function runs after `key` and `change` have gone out
    // of scope. It also works on its own copy of the program, so no fault carries over into
    // another row.
    return [=](const fs::path& app, const fs::path&) {
      std::string program = fixture;
      std::optional<std::string_view> resource = find_resource(fixture, key);
      ASSERT_TRUE(resource.has_value());
      // The position of the resource in the program file, which the change receives as `at`. Only
      // bytes are overwritten and the length stays, so the rest of the program remains well
      // formed.
      change(program, resource->data() - fixture.data());
      write(app / "bin" / "app.exe", program);
    };
  };
  auto main_with_manifest = [&](const std::string& manifest) {
    return [=](const fs::path& app, const fs::path&) {
      std::ostringstream program;
      write_with_resource(fixture, kProgramManifest, manifest, program);
      write(app / "bin" / "app.exe", program.str());
    };
  };
  auto icon_file = [&](Change change) {
    return [=](const fs::path&, const fs::path& scratch) {
      std::string bytes = ico;
      // An icon file is changed as a whole, so `at` is 0 and the changes count from the start of
      // the file.
      change(bytes, 0);
      write(scratch / "bad.ico", bytes);
    };
  };
  using Group = win::IconGroupEntry;
  using FileEntry = win::IconFileEntry;
  using Block = win::VersionBlockHeader;
  constexpr ResourceKey kGroup{win::kIconGroupType, 1, win::kNeutralLanguage},
      kVersion{win::kVersionType, 1, win::kNeutralLanguage};
  constexpr size_t kDirectory = sizeof(win::IconDirectoryHeader);
  constexpr size_t kRootKey = sizeof(Block);  // "VS_VERSION_INFO" follows the root's header
  // The header takes 6 bytes and the key 16 units of 2 bytes, together 38. The next 4-byte
  // boundary is 40.
  constexpr size_t kFixedInfo = 40;           // after the key's 16 units, on a 4-byte boundary
  // The fixed information takes 52 bytes, so the first child block starts at 92, which is again on
  // a 4-byte boundary and needs no padding.
  constexpr size_t kFirstChild = kFixedInfo + sizeof(win::FixedFileInfo);
  // Messages have to name the file by its full path and say which role it plays. An icon fault can
  // come from the main program or from the file given with --icon, and the user has to know which
  // one to mend.
  const std::string kMain = "the main program '" + (app_ / "bin" / "app.exe").string() + "'";
  const std::string kIcon = "the icon file '" + (scratch_ / "bad.ico").string() + "'";
  const std::vector<std::string> kIconOption = {"--icon", "SCRATCH/bad.ico"};
  const std::string admin_manifest = "<assembly><requestedExecutionLevel level=\"requireAdministrator\"/></assembly>";
  // The numbers follow from the layout. An icon file has a 6-byte header and 16 bytes for each
  // image, so 40 bytes leave room for (40 - 6) / 16 = 2 whole entries of the 3 announced. In the
  // version rows, 0xFFF0 appears in the message as 65520.
  const Refusal refusals[] = {
      {"an icon file cut inside its header", icon_file([](std::string& b, size_t) { b.resize(4); }), kIconOption,
       {kIcon, "truncated icon file (no header)"}},
      {"an icon file cut inside its directory", icon_file([](std::string& b, size_t) { b.resize(40); }), kIconOption,
       {kIcon, "truncated icon file (3 images, entries for 2)"}},
      {"an icon file cut inside its last image", icon_file([](std::string& b, size_t) { b.resize(b.size() - 1); }),
       kIconOption, {kIcon, "image 3 lies outside the icon file"}},
      {"an icon file with no images",
       icon_file([](std::string& b, size_t) { put16(b, offsetof(win::IconDirectoryHeader, count), 0); }), kIconOption,
       {kIcon, "icon file holds no images"}},
      {"an image outside the icon file",
       icon_file([](std::string& b, size_t) { put32(b, kDirectory + sizeof(FileEntry) + offsetof(FileEntry, image_offset), 1 << 20); }),
       kIconOption, {kIcon, "image 2 lies outside the icon file"}},
      {"a cursor file as icon file",
       icon_file([](std::string& b, size_t) { put16(b, offsetof(win::IconDirectoryHeader, type), 2); }), kIconOption,
       {kIcon, "bad icon file header"}},
      {"an image that is no image",
       icon_file([](std::string& b, size_t) { b[get32(b, kDirectory + offsetof(FileEntry, image_offset))] ^= 1; }),
       kIconOption, {kIcon, "image 1 of the icon file is neither a PNG image nor a bitmap"}},
      {"an icon group naming a missing image",
       main_program(kGroup, [](std::string& b, size_t at) { put16(b, at + kDirectory + offsetof(Group, id), 99); }), {},
       {kMain, "icon group 1 (language 0) names icon image 99, which the program does not have"}},
      {"an icon group shorter than its count",
       main_program(kGroup, [](std::string& b, size_t at) { put16(b, at + offsetof(win::IconDirectoryHeader, count), 9); }), {},
       {kMain, "icon group 1 (language 0): truncated icon group (9 images, entries for 2)"}},
      {"version information longer than its resource",
       main_program(kVersion, [](std::string& b, size_t at) { put16(b, at + offsetof(Block, length), 0xFFF0); }), {},
       {kMain, "version resource 1 (language 0)", "a block at byte 0 of 65520 bytes runs past the resource"}},
      {"a version block longer than the block that holds it",
       main_program(kVersion, [](std::string& b, size_t at) { put16(b, at + kFirstChild + offsetof(Block, length), 0x7000); }), {},
       {kMain, "runs past the block that holds it"}},
      {"version information without VS_VERSION_INFO",
       main_program(kVersion, [](std::string& b, size_t at) { b[at + kRootKey] = 'W'; }), {},
       {kMain, "the first key is not VS_VERSION_INFO"}},
      {"fixed file information without its signature",
       main_program(kVersion, [](std::string& b, size_t at) { b[at + kFixedInfo] ^= 1; }), {},
       {kMain, "the fixed file information lacks its signature"}},
      {"a damaged resource tree",
       [&](const fs::path& app, const fs::path&) {
         // Finds the root of the resource tree in the file and gives its first entry a target far
         // outside any section. The high bit marks the target as a further table, so the packer
         // has to follow it to go on.
         std::string program = fixture;
         PeLayout layout = read_layout(program);
         uint64_t root = layout.file_offset(layout.directory(program, win::kResourceDirectory).rva,
                                            sizeof(win::ResourceDirectoryTable));
         put32(program, root + sizeof(win::ResourceDirectoryTable) + offsetof(win::ResourceDirectoryEntry, target),
               win::kHighBit | 0x7FFFFFF0);
         write(app / "bin" / "app.exe", program);
       },
       {},
       {kMain, "outside the file data of every section"}},
      {"an execution level Windows does not accept",
       main_with_manifest("<assembly><requestedExecutionLevel level=\"administrator\"/></assembly>"), {},
       {kMain, "manifest 1 (language 0)", "'administrator', which Windows does not accept"}},
      {"a stub whose manifest cannot ask for elevation",
       [&](const fs::path& app, const fs::path& scratch) {
         // Both sides are needed for this fault: a main program that asks for elevation, and a
         // stub whose manifest has no level that could be changed. The message must blame the stub
         // and not the main program, whose manifest is in order.
         main_with_manifest(admin_manifest)(app, scratch);
         std::ostringstream stub;
         write_with_resource(read(ONEFILE_TEST_STUB), kProgramManifest, "<assembly/>", stub);
         write(scratch / "stub.exe", stub.str());
       },
       {"--stub", "SCRATCH/stub.exe"},
       {"the stub '" + (scratch_ / "stub.exe").string() + "'", "cannot ask for requireAdministrator",
        "the manifest asks for no execution level"}},
  };
  for (const Refusal& refusal : refusals) expect_refusal(refusal);
}

// The tests' program with icons and version information as the main program: list shows
// what the output carries, as packed with each option and each level its manifest asks for.
TEST_F(PackerCli, ListShowsTheIconVersionAndExecutionLevelTheOutputCarries) {
  const std::string fixture = read(ONEFILE_TEST_IDENTITY_FIXTURE);
  // The version line is the fixture's own. It stays the same when only the icons are replaced by
  // --icon, and disappears with --no-identity.
  const std::string version = "version: ProductName 'Identity Fixture', FileVersion '3.1.4.1'\n";
  auto with_level = [&](const std::string& level, uint16_t manifest = 1) { return fixture_asking_for(level, manifest); };
  struct Case {
    const char* what;
    std::string main_program;
    std::vector<std::string> options;
    std::string identity;
  };
  // --no-identity drops icons and version but not the level: the row with highestAvailable still
  // expects it. Without the level, the packed program would start with fewer rights than the
  // program inside asks for.
  const Case cases[] = {
      {"by default", fixture, {}, "icon: 3 groups, 7 images\n" + version + "execution level: asInvoker\n"},
      {"with an icon file", fixture, {"--icon", std::string(ONEFILE_TEST_FIXTURES) + "/other.ico"},
       "icon: 1 group, 3 images\n" + version + "execution level: asInvoker\n"},
      {"without identity", fixture, {"--no-identity"}, kStubIdentity},
      {"asking for requireAdministrator", with_level("requireAdministrator"), {},
       "icon: 3 groups, 7 images\n" + version + "execution level: requireAdministrator\n"},
      {"asking for highestAvailable without identity", with_level("highestAvailable"), {"--no-identity"},
       "icon: 0 groups, 0 images\nversion: none\nexecution level: highestAvailable\n"},
      // Windows starts a program with what manifest 1 asks for, and reads no other then.
      {"asking for requireAdministrator in manifest 2 only", with_level("requireAdministrator", 2), {},
       "icon: 3 groups, 7 images\n" + version + "execution level: asInvoker\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    write(app_ / "bin" / "app.exe", test.main_program);
    Outcome packed = pack(test.options);
    ASSERT_EQ(packed.status, kExitOk) << packed.err;
    std::string listed = run({"list", (scratch_ / "out.exe").string()}).out;
    size_t identity_at = listed.find("icon: ");
    // Compares as many characters as the expected block has, starting at the icon line, so the
    // three lines must follow each other directly.
    EXPECT_EQ(listed.substr(identity_at, test.identity.size()), test.identity);
    // The build settings carry the level the manifest asks for, for the launcher to read.
    std::string level = test.identity.substr(test.identity.find("execution level: ") + 17);
    level.pop_back();
    EXPECT_NE(listed.find("build settings: execution level " + level + ", error dialog auto, reuse check content\n"), std::string::npos)
        << listed;
    EXPECT_EQ(execution_level_name(read_stamped_settings(read(scratch_ / "out.exe")).execution_level), level);
    EXPECT_EQ(run({"verify", (scratch_ / "out.exe").string(), "--quiet"}).status, kExitOk);
  }
}


// A program that asks for elevation, packed to unpack where its user's unelevated programs
// can change its files, is packed with a warning: its elevated starts would run what those
// programs put there. {TEMP} and absolute paths give none, nor does a program that asks
// for no elevation.
TEST_F(PackerCli, WarnsWhenAnElevatedProgramUnpacksWhereItsUserCanWrite) {
  // The first six rows ask for elevation and vary the place. The last takes a place that gives a
  // warning in the first row and asks for no elevation, so it shows that both conditions have to
  // hold.
  const struct {
    const char* level;
    const char* spec;
    bool warned;
  } cases[] = {
      {"requireAdministrator", "{HOME}\\apps\\x", true},
      {"highestAvailable", "{CACHE_DIR}\\x", true},
      {"requireAdministrator", "{PROGRAM_DIR}\\x", true},
      {"requireAdministrator", "relative\\x", true},
      {"requireAdministrator", "{TEMP}\\x", false},
      {"requireAdministrator", "C:\\apps\\x", false},
      {"asInvoker", "{HOME}\\apps\\x", false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.level) + " " + test.spec);
    // Written anew for each row, as the level is part of the main program. The spec goes in
    // through the option, in place of the default target.
    write(app_ / "bin" / "app.exe", fixture_asking_for(test.level));
    Outcome packed = pack({"--target-spec", test.spec});
    ASSERT_EQ(packed.status, kExitOk) << packed.err;
    // Looks for the level and the spec inside the warning, so one about another level or place
    // does not count. The pack has to succeed in any case: this is advice, not a refusal.
    bool warned = packed.err.find("onefile-pack: warning: the main program asks for " + std::string(test.level) +
                                  ", and the target spec '" + test.spec + "' unpacks where the user's unelevated") !=
                  std::string::npos;
    EXPECT_EQ(warned, test.warned) << packed.err;
  }
}

// Where the main program lies, written as a user may write it: relative to the folder,
// with "./" in front, with either separator, in other letter case, or as an absolute path
// inside the folder. Each packs with bin\app.exe first.
TEST_F(PackerCli, MainProgramMayBeNamedAnyWayThatLeadsIntoTheFolder) {
  const std::string inside = (app_ / "bin" / "app.exe").string();
  // The path keeps its ".." because joining paths does not simplify them. The packer has to see by
  // itself that the way through data ends in bin.
  const std::string through_data = (app_ / "data" / ".." / "bin" / "app.exe").string();
  for (const std::string& main : {std::string("bin\\app.exe"), std::string("bin/app.exe"), std::string("./bin/app.exe"),
                                  std::string(".\\bin\\app.exe"), std::string("BIN/App.EXE"), inside, through_data}) {
    SCOPED_TRACE(main);
    Outcome packed = run({app_.string(), "--main", main, "-o", (scratch_ / "out.exe").string()});
    ASSERT_EQ(packed.status, kExitOk) << packed.err;
    std::string listed = run({"list", (scratch_ / "out.exe").string()}).out;
    // The entries begin straight after the identity lines. From there 24 characters for size and
    // checksum are skipped, and the next 12 are the name of 11 characters with its line break.
    size_t first_entry = listed.find(kStubIdentity) + kStubIdentity.size();
    EXPECT_EQ(listed.substr(first_entry + 24, 12), "bin\\app.exe\n") << listed;
  }
}

TEST_F(PackerCli, MainProgramOutsideTheFolderMissingOrAFolderIsRefusedWithTheReason) {
  // A real program, so that what is wrong with it in the cases below is where it lies and nothing
  // else.
  write(scratch_ / "other.exe", read(ONEFILE_TEST_STUB));
  const std::string folder = "the application folder '" + app_.string() + "'";
  // The first three cases reach the same file by an absolute path, by a relative one and by one
  // that goes through bin first. The last two name folders, the final one the application folder
  // itself.
  const struct {
    std::string main;
    std::string message;
  } cases[] = {
      {(scratch_ / "other.exe").string(),
       "the main program '" + (scratch_ / "other.exe").string() + "' lies outside " + folder},
      {"../other.exe", "the main program '../other.exe' lies outside " + folder},
      {"bin/../../other.exe", "the main program 'bin/../../other.exe' lies outside " + folder},
      {"bin/nothing.exe", "the main program 'bin/nothing.exe' is not in " + folder + ": No such file or directory"},
      {"bin", "the main program 'bin' in " + folder + " is no file: Is a directory"},
      {"./", "the main program './' in " + folder + " is no file: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.main);
    Outcome packed = run({app_.string(), "--main", c.main, "-o", (scratch_ / "out.exe").string()});
    EXPECT_EQ(packed.status, kExitFailure);
    EXPECT_EQ(packed.out, "");
    // The whole of standard error is compared, so no second line may follow. The message repeats
    // the main program exactly as it was typed.
    EXPECT_EQ(packed.err, "onefile-pack: error: " + c.message + "\n");
    EXPECT_FALSE(fs::exists(scratch_ / "out.exe"));
  }
}

// Every file the packer cannot open, read or write is named with the system's reason, as
// the user meets it: the command line, the message and the status.
TEST_F(PackerCli, EveryFileErrorNamesTheSystemsReason) {
  // A sound executable is needed both as the source of the extract below and as a file given where
  // a folder belongs.
  ASSERT_EQ(pack().status, kExitOk);
  const std::string packed = (scratch_ / "out.exe").string();
  const std::string missing = (scratch_ / "nope.exe").string();
  const std::string folder = (scratch_ / "a folder").string();
  fs::create_directories(folder);
  const std::string out = (scratch_ / "new.exe").string();
  const std::string app = app_.string();
  const std::string kMissing = "No such file or directory", kFolder = "Is a directory";
  // Each message has the same form: what the packer tried, the path in quotes, and the system's
  // words. An output in a folder that does not exist is named with ".partial", as that is the file
  // that could not be created, while an output that is a folder fails only when it is to be
  // replaced.
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"list", missing}, "cannot open '" + missing + "': " + kMissing},
      {{"verify", missing}, "cannot open '" + missing + "': " + kMissing},
      {{"extract", missing, (scratch_ / "x").string()}, "cannot open '" + missing + "': " + kMissing},
      {{"list", folder}, "cannot open '" + folder + "': " + kFolder},
      {{app, "--main", "bin/app.exe", "-o", out, "--stub", missing}, "cannot open the stub '" + missing + "': " + kMissing},
      {{app, "--main", "bin/app.exe", "-o", out, "--stub", folder}, "cannot open the stub '" + folder + "': " + kFolder},
      {{app, "--main", "bin/app.exe", "-o", out, "--icon", missing},
       "cannot open the icon file '" + missing + "': " + kMissing},
      {{app, "--main", "bin/app.exe", "-o", (scratch_ / "none" / "new.exe").string()},
       "cannot create '" + (scratch_ / "none" / "new.exe.partial").string() + "': " + kMissing},
      {{app, "--main", "bin/app.exe", "-o", folder}, "cannot replace '" + folder + "': " + kFolder},
      {{(scratch_ / "no app").string(), "--main", "bin/app.exe", "-o", out},
       "cannot read the application folder '" + (scratch_ / "no app").string() + "': " + kMissing},
      {{packed, "--main", "bin/app.exe", "-o", out},
       "the application folder '" + packed + "' is no folder: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, kExitFailure);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "onefile-pack: error: " + c.message + "\n");
  }
  // One check for all cases above, since most of them name this output. A stub or icon file that
  // cannot be opened must not leave a file there.
  EXPECT_FALSE(fs::exists(out));
  // An extract that meets a folder where an entry's file should go.
  fs::create_directories(scratch_ / "copy" / "readme.txt");
  Outcome extracted = run({"extract", packed, (scratch_ / "copy").string()});
  EXPECT_EQ(extracted.status, kExitFailure);
  // The message names two paths: the executable being extracted, and the file that could not be
  // created.
  EXPECT_EQ(extracted.err, "onefile-pack: error: '" + packed + "': cannot create '" +
                               (scratch_ / "copy" / "readme.txt").string() + "': " + kFolder + "\n");
}

// Root reads every file, so as root the cases of a file the packer may not read run as the
// account nobody, and as any other user as that user.
constexpr uid_t kNobody = 65534;
// The group that goes with the account. It is set together with the user, or files open to root's
// group would still be readable.
constexpr gid_t kNobodyGroup = 65534;
// The status of a run that could not take on the account, and of one that gave no
// outcome; its err says why.
constexpr int kAccountUnavailable = -1;
// Negative like the value above, so neither can be mistaken for the exit status of a process,
// which lies between 0 and 255.
constexpr int kNoOutcome = -2;

// A folder below /tmp that belongs to the account those cases run as, with all it holds:
// that account could not reach the checkout itself when it lies in a home folder of mode
// 700. Removed with everything in it at the end of the test.
class UnprivilegedFolder {
 public:
  // mkdtemp puts random letters in place of the six X in the string itself, so it needs a buffer
  // it may write to, and the path is stored only afterwards. The folder is new and open to its
  // owner alone, which is why root has to hand it over later.
  UnprivilegedFolder() {
    std::string name = "/tmp/onefile-unprivileged-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) {
      throw std::runtime_error(std::string("cannot make a folder below /tmp: ") + strerror(errno));
    }
    path_ = name;
  }
  ~UnprivilegedFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

  /// Gives the folder and everything in it to nobody when this test runs as root; the
  /// permissions stay as they are, so a file of mode 000 stays unreadable to its owner.
  /// Empty, or why the folder could not be given.
  std::string hand_over() const {
    // Any other user already owns what the test made and runs the cases under their own account,
    // so nothing has to change hands.
    if (geteuid() != 0) return "";
    // The list is complete before the first owner changes, so the walk over the tree is not
    // affected by the changes. The top folder is included, or nobody could not enter it.
    std::vector<fs::path> items{path_};
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(path_)) items.push_back(item.path());
    for (const fs::path& item : items) {
      // lchown changes a symbolic link itself and not what it leads to, so nothing outside the
      // folder gets a new owner.
      if (lchown(item.c_str(), kNobody, kNobodyGroup) != 0) {
        return "cannot give " + item.string() + " to nobody: " + strerror(errno);
      }
    }
    return "";
  }

  /// Runs the command with the packer's own folder here (its stub beside it), as nobody
  /// when this test runs as root; as any other user, as that user.
  Outcome run_unprivileged(const std::vector<std::string>& arguments) const {
    // A child process is needed for root because giving up its rights cannot be undone: the test
    // itself must stay root for the checks and for removing the folder. The child sends its result
    // back through a pipe as status, length of the output, output and error text.
    if (geteuid() != 0) return run(arguments, false, path_);
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {kNoOutcome, "", "pipe failed"};
    pid_t child = fork();
    if (child == 0) {
      close(pipe_ends[0]);
      std::string report;
      // The order matters: once the user has changed, the process may no longer change its groups.
      // The extra groups are dropped as well, since one of them could still give access to a file.
      if (setgroups(0, nullptr) != 0 || setgid(kNobodyGroup) != 0 || setuid(kNobody) != 0) {
        report = std::to_string(kAccountUnavailable) + "\n0\ncannot run as nobody: " + strerror(errno);
      } else {
        Outcome outcome = run(arguments, false, path_);
        // The length of the output goes ahead of the two texts, so the parent can cut them apart
        // although both may contain line breaks.
        report = std::to_string(outcome.status) + "\n" + std::to_string(outcome.out.size()) + "\n" + outcome.out + outcome.err;
      }
      // A single write may take only part of the report, so the rest is sent until nothing is
      // left. On an error the child ends with a status other than 0, which the parent reports as
      // kNoOutcome.
      for (size_t written = 0; written < report.size();) {
        // The leading colons pick the system call; without them the name would mean the helper
        // above that writes a file.
        ssize_t step = ::write(pipe_ends[1], report.data() + written, report.size() - written);
        if (step <= 0) _exit(98);
        written += static_cast<size_t>(step);
      }
      // _exit ends the child at once. A normal exit would run the test program's own clean-up a
      // second time and write out buffered text that belongs to the parent.
      _exit(0);
    }
    // As long as the parent holds a writing end, its read would not see the end of the data and
    // would wait forever.
    close(pipe_ends[1]);
    std::string report;
    char block[4096];
    // The report is read to its end before the parent waits for the child. The other way round, a
    // report larger than the pipe holds would leave the child waiting to write and the parent
    // waiting for the child.
    for (ssize_t got; (got = ::read(pipe_ends[0], block, sizeof block)) > 0;) report.append(block, static_cast<size_t>(got));
    close(pipe_ends[0]);
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) return {kNoOutcome, "", "the run as nobody gave no outcome"};
    std::istringstream lines(report);
    Outcome outcome;
    size_t out_bytes = 0;
    lines >> outcome.status >> out_bytes;
    // Takes the one line break after the length. What follows counts byte for byte:
    // "2\n0\nonefile-pack: ..." gives status 2, an empty output, and the rest as error text.
    lines.get();
    std::string rest(std::istreambuf_iterator<char>(lines), {});
    outcome.out = rest.substr(0, out_bytes);
    outcome.err = rest.substr(out_bytes);
    return outcome;
  }

 private:
  fs::path path_;
};

// A file that the packer may not read, as a user meets it: where the checkout lies does not
// matter, since everything the cases reach is copied into a folder of their own.
TEST_F(PackerCli, AFileThePackerMayNotReadIsNamedWithTheSystemsReason) {
  ASSERT_EQ(pack().status, kExitOk);
  UnprivilegedFolder folder;
  const fs::path& here = folder.path();
  const std::string app = (here / "app").string(), unreadable_app = (here / "unreadable app").string();
  const std::string locked = (here / "locked.exe").string(), out = (here / "new.exe").string();
  // run_unprivileged names this folder as the packer's own, so the stub has to lie in it under its
  // usual name.
  fs::copy(ONEFILE_TEST_STUB, here / fs::path(ONEFILE_TEST_STUB).filename());
  fs::copy(app_, app, fs::copy_options::recursive);
  fs::copy(app_, unreadable_app, fs::copy_options::recursive);
  // One file of the second application loses its permissions, and the first application stays
  // readable. The two differ in nothing else, so the refusal can be put down to this file.
  fs::permissions(fs::path(unreadable_app) / "readme.txt", fs::perms::none);
  fs::copy(scratch_ / "out.exe", locked);
  fs::permissions(locked, fs::perms::none);
  // Comes after the last file has been made and the permissions set: whatever was added later
  // would still belong to root.
  std::string not_handed_over = folder.hand_over();
  if (!not_handed_over.empty()) GTEST_SKIP() << not_handed_over << ", so no file is unreadable to this test";

  // The account reaches the folder, the stub beside the packer and the output's place: the
  // readable application packs there, so only a file's own permissions fail a case below.
  Outcome reached = folder.run_unprivileged({app, "--main", "bin/app.exe", "-o", out});
  // A machine on which root may not change its account cannot show the behaviour, so the test is
  // skipped. Any other failure of this run is a real one and fails the test in the next line.
  if (reached.status == kAccountUnavailable) GTEST_SKIP() << reached.err << ", so no file is unreadable to this test";
  ASSERT_EQ(reached.status, kExitOk) << reached.err;
  // The cases below require that this output does not exist, so the one from the trial run has to
  // go first.
  fs::remove(out);

  const std::string kDenied = "Permission denied";
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"list", locked}, "cannot open '" + locked + "': " + kDenied},
      {{app, "--main", "bin/app.exe", "-o", out, "--stub", locked}, "cannot open the stub '" + locked + "': " + kDenied},
      {{unreadable_app, "--main", "bin/app.exe", "-o", out},
       "cannot open '" + (fs::path(unreadable_app) / "readme.txt").string() + "': " + kDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    Outcome outcome = folder.run_unprivileged(c.arguments);
    EXPECT_EQ(outcome.status, kExitFailure);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "onefile-pack: error: " + c.message + "\n");
    EXPECT_FALSE(fs::exists(out));
  }
}

// A name of `units` characters (at least 102), one folder deep.
std::string deep_name(size_t units) { return std::string(100, 'a') + "/" + std::string(units - 101, 'b'); }

// Gives a name in the form that messages and listings show, with backslashes between the folders.
std::string windows_name(std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// The target "{TEMP}\x" unpacks into C:\Users\<user>\AppData\Local\Temp\x, 50 characters on a
// typical machine: a name of 208 characters makes the longest path 259, one of 209 260.
TEST_F(PackerCli, DeepTreesAreWarnedAboutAndStillPacked) {
  const std::string target = "C:\\Users\\<user>\\AppData\\Local\\Temp\\x";
  // The default target has 48 characters up to Temp, 15 for \.onefile_cache and 21 for \app- with
  // its 16 digits, so 84. With a separator and a name of 174 that makes 259, still allowed, and
  // 175 makes 260. Names are given as lengths so that the limit can be read from the table.
  const struct {
    size_t name_units;
    std::vector<std::string> options;
    std::string warning;  // empty: none
  } cases[] = {
      {208, {"--target-spec", "{TEMP}\\x"}, ""},
      {209, {"--target-spec", "{TEMP}\\x"},
       "onefile-pack: warning: on a typical machine the longest unpacked path has 260 characters, more than the 259 "
       "that Windows programs can open where long paths are not enabled, as they are not by default: '" +
           windows_name(deep_name(209)) + "' (209 characters) in '" + target +
           "' (50 characters, taking a user name <user> of 20 characters)\n"},
      {209, {"--target-spec", "{TEMP}\\x", "--quiet"},
       "onefile-pack: warning: on a typical machine the longest unpacked path has 260 characters"},
      // The build's own folder: C:\Users\<user>\AppData\Local\Temp\.onefile_cache\app-<16 digits>.
      {174, {}, ""},
      {175, {}, "onefile-pack: warning: on a typical machine the longest unpacked path has 260 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.name_units) + " " + ::testing::PrintToString(c.options));
    // Starts again with the five files, as the deep file of the case before would otherwise still
    // be the longest name.
    SetUp();
    write(app_ / deep_name(c.name_units), "deep");
    Outcome packed = pack(c.options);
    EXPECT_EQ(packed.status, kExitOk);
    EXPECT_TRUE(fs::exists(scratch_ / "out.exe"));
    if (c.warning.empty()) {
      EXPECT_EQ(packed.err, "");
    } else {
      // Compares the beginning only, so a row may give the complete warning or just its first
      // part. The count of line breaks below makes sure that there is one warning and nothing
      // after it.
      EXPECT_EQ(packed.err.substr(0, c.warning.size()), c.warning);
      EXPECT_EQ(std::count(packed.err.begin(), packed.err.end(), '\n'), 1) << packed.err;
    }
    Outcome listed = run({"list", (scratch_ / "out.exe").string()});
    EXPECT_NE(listed.out.find("\nlongest name: " + std::to_string(c.name_units) + " characters, " +
                              windows_name(deep_name(c.name_units)) + "\n"),
              std::string::npos)
        << listed.out;
  }
}

TEST(UnpackedPaths, EveryPlaceholderHasATypicalExpansionAndSaysWhatItTakes) {
  const std::string user = "taking a user name <user> of 20 characters";
  const std::string downloads = ", the packed program in the user's Downloads folder";
  // `units` is the length with typical values filled in and differs from the length of `shown`:
  // "<user>" counts as 20 characters, not 6. So "{HOME}\x" comes to 9 + 20 + 2 = 31, and
  // "x-{PID}-{TIME}" to 2 + 5 + 1 + 18 = 26. `assumptions` names just those values that the spec
  // made use of.
  const struct {
    std::u16string spec;
    std::u16string shown;
    size_t units;
    std::string assumptions;
  } cases[] = {
      {u"D:\\apps\\x", u"D:\\apps\\x", 9, ""},
      {u"{HOME}\\x", u"C:\\Users\\<user>\\x", 31, user},
      {u"{cache_dir}", u"C:\\Users\\<user>\\AppData\\Local", 43, user},
      {u"{TEMP}", u"C:\\Users\\<user>\\AppData\\Local\\Temp", 48, user},
      {u"{PROGRAM_DIR}", u"C:\\Users\\<user>\\Downloads", 39, user + downloads},
      {u"{PROGRAM}", u"C:\\Users\\<user>\\Downloads\\Tool.EXE", 48, user + downloads},
      {u"{PROGRAM_BASE}", u"C:\\Users\\<user>\\Downloads\\Tool", 44, user + downloads},
      {u"x-{PID}-{TIME}", u"x-<pid>-<time>", 26, "taking a process id <pid> of 5 digits, a start time <time> of 18 digits"},
      // As the launcher reads it: "{" starts the name again, and "}" outside one is text.
      {u"a}{x{TEMP}", u"a}C:\\Users\\<user>\\AppData\\Local\\Temp", 50, user},
  };
  for (const auto& c : cases) {
    // The program's name is used as given, with its extension in capitals, so {PROGRAM} keeps
    // "Tool.EXE" and {PROGRAM_BASE} takes off the extension whatever its letter case.
    TypicalTarget target = typical_target(c.spec, u"Tool.EXE");
    const std::string spec(c.spec.begin(), c.spec.end());  // ASCII
    EXPECT_TRUE(target.shown == c.shown) << spec;
    EXPECT_EQ(target.units, c.units) << spec;
    EXPECT_EQ(target.assumptions, c.assumptions) << spec;
  }
}

// The text of the progress line at chosen moments of a pass, so that nothing depends on
// how fast this machine is.
TEST(ProgressLine, ShowsThePercentageTheOutputTheRateAndOnceItCanTheTimeLeft) {
  constexpr uint64_t kMiB = 1 << 20;
  using Seconds = std::chrono::duration<double>;
  // The rate is bytes read divided by the seconds of the pass, and the time left follows from it:
  // 10 MiB in 20 s are 512 KiB/s, and the other 90 MiB need 180 s, shown as 3 min 0 s. No time is
  // given early in a pass, at 0% or at the end. One byte short of the end shows 99% and 1 s, not
  // 100%.
  const struct {
    PayloadProgress progress;
    double seconds;
    std::string text;
  } cases[] = {
      {{false, 1, 5, 50 * kMiB, 100 * kMiB, 0}, 2, "checksumming 1/5 files, 50% of 100.0 MiB read, 25.0 MiB/s, 2 s left"},
      {{true, 3, 5, 42 * kMiB, 100 * kMiB, 20 * kMiB}, 0.5,
       "compressing 3/5 files, 42% of 100.0 MiB read, 20.0 MiB written, 84.0 MiB/s"},
      {{true, 0, 5, 0, 100 * kMiB, 0}, 5, "compressing 0/5 files, 0% of 100.0 MiB read, 0 B written, 0 B/s"},
      {{true, 0, 5, kMiB / 2, 100 * kMiB, 0}, 10, "compressing 0/5 files, 0% of 100.0 MiB read, 0 B written, 51.2 KiB/s"},
      {{true, 2, 5, 10 * kMiB, 100 * kMiB, 3 * kMiB}, 20,
       "compressing 2/5 files, 10% of 100.0 MiB read, 3.0 MiB written, 512.0 KiB/s, 3 min 0 s left"},
      {{true, 1, 5, kMiB, 100 * kMiB, kMiB / 4}, 90,
       "compressing 1/5 files, 1% of 100.0 MiB read, 256.0 KiB written, 11.4 KiB/s, 2 h 28 min left"},
      {{true, 4, 5, 100 * kMiB - 1, 100 * kMiB, 30 * kMiB}, 10,
       "compressing 4/5 files, 99% of 100.0 MiB read, 30.0 MiB written, 10.0 MiB/s, 1 s left"},
      {{true, 5, 5, 100 * kMiB, 100 * kMiB, 30 * kMiB}, 10,
       "compressing 5/5 files, 100% of 100.0 MiB read, 30.0 MiB written, 10.0 MiB/s"},
      {{false, 1, 1, 0, 0, 0}, 1, "checksumming 1/1 files, 100% of 0 B read, 0 B/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_text(c.progress, Seconds(c.seconds)), c.text);
}

TEST(ProgressLine, DrawsAtOnceThenTenTimesASecondAndTimesEachPassFromItsStart) {
  using Clock = ProgressLine::Clock;
  // The test moves this clock by hand, and the ProgressLine reads it through the function it is
  // given. The results are exact, and the test does not have to wait.
  Clock::time_point now{std::chrono::hours(1)};
  std::ostringstream written;
  constexpr uint64_t kMiB = 1 << 20;
  {
    ProgressLine progress(written, true, [&now] { return now; });
    progress.show({false, 0, 2, 0, 4 * kMiB, 0});  // drawn: the first
    now += std::chrono::milliseconds(50);
    progress.show({false, 1, 2, kMiB, 4 * kMiB, 0});  // too soon
    now += std::chrono::milliseconds(50);
    progress.show({false, 1, 2, 2 * kMiB, 4 * kMiB, 0});  // drawn: a tenth of a second on
    now += std::chrono::milliseconds(10);
    progress.show({false, 2, 2, 4 * kMiB, 4 * kMiB, 0});  // drawn: the pass has finished
    // These five seconds lie between the passes. If the clock were not started again, the last
    // drawing would divide 1 MiB by more than 7 s; with a fresh start it is 2 s, so 512.0 KiB/s
    // and 6 s for the 3 MiB left.
    now += std::chrono::seconds(5);
    progress.show({true, 0, 2, 0, 4 * kMiB, 0});  // drawn: the new pass starts its clock
    now += std::chrono::seconds(2);
    progress.show({true, 1, 2, kMiB, 4 * kMiB, kMiB / 2});
  }
  std::vector<std::string> drawings;
  std::istringstream lines(written.str());
  // Splitting at "\r" also gives the wipes, which are made of blanks. They become empty once
  // trailing blanks are removed and are left out, so the drawings remain.
  for (std::string drawing; std::getline(lines, drawing, '\r');) {
    drawing.erase(drawing.find_last_not_of(' ') + 1);
    if (!drawing.empty()) drawings.push_back(drawing);
  }
  // Six calls and five drawings, since the second call came too soon. The rates show the clock at
  // work: 2 MiB after 0.1 s are 20.0 MiB/s, and 4 MiB after 0.11 s are 36.4 MiB/s.
  EXPECT_EQ(drawings, (std::vector<std::string>{
                          "checksumming 0/2 files, 0% of 4.0 MiB read, 0 B/s",
                          "checksumming 1/2 files, 50% of 4.0 MiB read, 20.0 MiB/s",
                          "checksumming 2/2 files, 100% of 4.0 MiB read, 36.4 MiB/s",
                          "compressing 0/2 files, 0% of 4.0 MiB read, 0 B written, 0 B/s",
                          "compressing 1/2 files, 25% of 4.0 MiB read, 512.0 KiB written, 512.0 KiB/s, 6 s left",
                      }));
  expect_each_drawing_alone_then_a_blank_line(written.str());
}

// The workers take the input in jobs; with a small window a job holds a megabyte, and the
// writer cannot hand over all of 16 MiB before the first jobs are done. Their output then
// shows before the end, never going back.
TEST_F(PackerCli, ThePayloadsProgressShowsOutputBeforeTheEnd) {
  // Far more than the workers can hold at once, so the writer has to wait for finished output
  // while input is still left.
  write(app_ / "data" / "Big.bin", mixed_bytes(16 << 20, 7));
  // Goes below the command line and calls the scan and the payload writer directly, because the
  // progress line shows a tenth of a second at best while this callback sees each state that is
  // reported.
  AppFolder folder = scan_app_folder(app_, "bin/app.exe");
  std::vector<PayloadProgress> states;
  WrittenPayload payload = write_payload(folder.files, {9, 10, 2}, [&](const PayloadProgress& state) {
    // The checksumming pass writes nothing and counts the same bytes from the start, so its states
    // would break the checks that the counters only grow.
    if (state.compressing) states.push_back(state);
  });
  // The last state is read below, and back() on an empty vector is not allowed.
  ASSERT_FALSE(states.empty());
  bool written_before_the_end = false;
  for (size_t i = 0; i < states.size(); ++i) {
    SCOPED_TRACE("state " + std::to_string(i));
    EXPECT_LE(states[i].bytes_read, states[i].bytes_total);
    EXPECT_LE(states[i].files_done, states[i].files_total);
    if (i > 0) {
      // Equal values are fine, since a state may report progress in one counter alone. A smaller
      // value would make the percentage or the sizes jump back on the user's screen.
      EXPECT_GE(states[i].bytes_read, states[i - 1].bytes_read);
      EXPECT_GE(states[i].bytes_written, states[i - 1].bytes_written);
      EXPECT_GE(states[i].files_done, states[i - 1].files_done);
    }
    // Asks for output before half of the input was read, which is stricter than output before the
    // end: a writer that held everything back until its last jobs would fail.
    written_before_the_end =
        written_before_the_end || (states[i].bytes_written > 0 && states[i].bytes_read < states[i].bytes_total / 2);
  }
  EXPECT_TRUE(written_before_the_end) << "nothing was written before half of the input was compressed";
  const PayloadProgress& last = states.back();
  EXPECT_EQ(last.files_done, folder.files.size());
  EXPECT_EQ(last.bytes_read, last.bytes_total);
  // The progress counts the compressed frame alone. With the magic in front and the trailer behind
  // it, the sum has to be the payload's full size.
  EXPECT_EQ(last.bytes_written + kPayloadMagicBytes + kTrailerBytes, payload.bytes.size());
}

}  // namespace
}  // namespace onefile
