// Malformed payloads: truncated, with bytes flipped in the frame, and with entry lists
// corrupted before compression. Every run, each in its own target directory and under a
// time limit, must end with 0 (the child ran), 2 (with exactly one of the launcher's
// messages) or 3 (the abnormal stop), and must create nothing outside its target
// directory. A model of the launcher's reading (payload_model.h) says which of these a
// payload allows: no child when the entry list is incomplete or an entry's content
// misses its checksum, and every file written as the entry says when it is complete. A
// child whose content the damage changed is never run.
//
// ONEFILE_FAULT_CASES sets the number of cases per suite (the long version runs 10,000
// in all through bench/faults.sh); ONEFILE_FAULT_SEED varies the random cases.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <random>
#include <set>

#include "format/payload_format.h"
#include "base/messages.h"
#include "base/report.h"
#include "unpacking/decoder_state.h"
#include "tests/support/app_trees.h"
#include "tests/support/fault_suite_settings.h"
#include "tests/support/payload_kit.h"
#include "tests/support/payload_model.h"
#include "tests/support/shown_messages.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

constexpr DWORD kCaseTimeLimitMs = 20000;
constexpr char kDamagedChildRan[] = "damaged child ran";

int case_count(int quick) { return environment_number("ONEFILE_FAULT_CASES", quick); }

std::mt19937_64 case_random(int suite) {
  return std::mt19937_64(static_cast<uint64_t>(environment_number("ONEFILE_FAULT_SEED", 1)) * 1000 + suite);
}

// Several entries, nested folders, and content of every block kind around the sizes of
// the write block (32768) and the decode buffer (131072).
std::vector<PayloadEntry> nested_entries() {
  return {
      {u"probe.exe", read_file(probe_path())},
      {u"readme.txt", text_bytes(100, 1)},
      {u"lib\\core\\a.txt", text_bytes(32767, 2)},
      {u"lib\\core\\b.bin", random_bytes(32768, 3)},
      {u"lib\\c.bin", std::string(32769, '\0')},
      {u"data\\x\\y\\z\\d.txt", text_bytes(131071, 4)},
      {u"data\\e.bin", random_bytes(131072, 5)},
      {u"data\\f.txt", text_bytes(131073, 6)},
      {u"empty.txt", ""},
  };
}

// Entries placed so that a name unit, a size and a checksum each straddle the end of a
// 131072-byte decode step.
std::vector<PayloadEntry> straddling_entries() {
  std::vector<PayloadEntry> entries{{u"probe.exe", read_file(probe_path())}};
  size_t offset = build_entry_list(entries).size() - kEndMarkerBytes;
  auto pad_until = [&](size_t field_offset_in_next_entry, size_t straddle_at, const std::u16string& filler_name) {
    size_t boundary = (offset / kDecodeBufferBytes + 2) * kDecodeBufferBytes;
    size_t header = entry_header_bytes(filler_name.size());
    size_t content = boundary - straddle_at - field_offset_in_next_entry - offset - header;
    entries.push_back({filler_name, text_bytes(content, offset)});
    offset += header + content;
  };
  std::u16string next = u"n\\straddled-name.txt";
  pad_until(4, 1, u"pad1.txt");  // the third unit of the next name straddles
  entries.push_back({next, text_bytes(10, 7)});
  offset += entry_header_bytes(next.size()) + 10;
  next = u"size.txt";
  pad_until(2 * (next.size() + 1) + 3, 3, u"pad2.txt");  // the size straddles
  entries.push_back({next, text_bytes(20, 8)});
  offset += entry_header_bytes(next.size()) + 20;
  next = u"sum.txt";
  pad_until(entry_header_bytes(next.size()) - kEntryChecksumBytes + 2, 2, u"pad3.txt");  // the checksum straddles
  entries.push_back({next, random_bytes(300, 9)});
  return entries;
}

struct BaseApp {
  const char* name;
  std::vector<PayloadEntry> entries;
  FrameOptions options;
};

const std::vector<BaseApp>& base_apps() {
  static const std::vector<BaseApp> apps = [] {
    FrameOptions small_window;
    small_window.level = 1;
    small_window.window_log = 17;
    FrameOptions strong;
    strong.level = 9;
    return std::vector<BaseApp>{
        {"nested", nested_entries(), FrameOptions{}},
        {"straddling", straddling_entries(), small_window},
        {"nested-level9", nested_entries(), strong},
    };
  }();
  return apps;
}

const std::string& base_payload(size_t app) {
  static std::map<size_t, std::string> payloads;
  auto found = payloads.find(app);
  if (found == payloads.end()) {
    found = payloads.emplace(app, build_payload(base_apps()[app].entries, base_apps()[app].options)).first;
  }
  return found->second;
}

// The texts a user can see, built from the launcher's own message table.
bool is_stdout_message(const std::string& out) {
  for (const char* message : {kMissingHeaderError, kDecodeError, kAllocationError}) {
    if (out == std::string(message) + "\r\n") return true;
  }
  return false;
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_open_message(const std::string& err, const std::wstring& target) {
  std::string prefix = kOpenFailureBeforePath + narrow(target) + "\\";
  // One message: a damaged name may hold CR or LF units, so the end of the message is
  // looked for rather than the end of a line.
  std::string suffix = std::string(kOpenFailureAfterPath) + kLineEndShown;
  return starts_with(err, prefix) && ends_with(err, suffix) && err.find(suffix) == err.size() - suffix.size();
}

bool is_system_message(const std::string& err) {
  for (const char* message : {kUnpackError, kLaunchError}) {
    if (starts_with(err, std::string(message) + " ([Error ") && ends_with(err, ")\r\n")) return true;
  }
  return false;
}

bool plain_name(const std::u16string& name) {
  if (name.empty() || name.back() == u'.' || name.back() == u' ') return false;
  for (char16_t unit : name) {
    bool plain = (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9') || unit == u'.' || unit == u'-' ||
                 unit == u'_' || unit == u'\\';
    if (!plain) return false;
  }
  return true;
}

// Set by the fixture: an absolute entry name that points into the test's scratch folder.
std::u16string absolute_outside_name;

// Runs the launcher with everything it starts in one job, so that a damaged child that
// never ends goes with the job instead of running on after the case.
RunResult run_in_job(const std::wstring& launcher, RunOptions options) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  options.job = job;
  options.timeout_ms = kCaseTimeLimitMs;
  RunResult run = run_program(launcher, options);
  TerminateJobObject(job, 0xDEAD);
  CloseHandle(job);
  return run;
}

struct Tally {
  std::map<std::string, int> counts;
  void add(const std::string& outcome) { ++counts[outcome]; }
  std::string text() const {
    std::string out;
    for (const auto& [outcome, count] : counts) out += "  " + outcome + ": " + std::to_string(count) + "\n";
    return out;
  }
};

class MalformedPayload : public ::testing::Test {
 protected:
  void SetUp() override {
    // A damaged child may crash; without this, Wine would start its debugger for it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    scratch_ = scratch_directory();
    cases_ = join(scratch_, L"cases");
    CreateDirectoryW(cases_.c_str(), nullptr);
    // An absolute name that points beside the case folders, where nothing may appear.
    std::wstring outside = join(scratch_, L"outside.txt");
    absolute_outside_name = std::u16string(outside.begin(), outside.end());
    probe_ = read_file(probe_path());
  }

  void TearDown() override {
    tally_.counts.try_emplace(kDamagedChildRan, 0);  // shown when there is none, since none is the point
    std::cout << "outcomes of " << case_number_ << " cases:\n" << tally_.text();
  }

  // Runs one case and checks everything the run may and may not do.
  void run_case(const std::string& payload, const std::string& description) {
    int number = ++case_number_;
    int failures_before = failure_count();
    SCOPED_TRACE("case " + std::to_string(number) + ": " + description);
    std::wstring case_dir = join(cases_, L"c" + std::to_wstring(number));
    std::wstring temp = join(case_dir, L"temp");
    std::wstring target = join(temp, L".onefile_cache");
    std::wstring report = join(case_dir, L"report.txt");
    CreateDirectoryW(case_dir.c_str(), nullptr);
    CreateDirectoryW(temp.c_str(), nullptr);
    std::wstring launcher = make_launcher(payload, join(case_dir, L"launcher.exe"));
    RunOptions options;
    options.temp_directory = temp;
    options.set_environment[L"PROBE_REPORT"] = report;
    RunResult run = run_in_job(launcher, options);

    PayloadModel model = read_payload_model(payload);
    bool complete = model.end == PayloadModel::End::kEndMarker;
    const ModelEntry* first = complete && !model.entries.empty() ? &model.entries[0] : nullptr;
    // A first entry that carries the checksum 0 is never written, so there is no child.
    bool child_unwritten = first != nullptr && first->checksum == 0;
    bool child_written = first != nullptr && !child_unwritten;
    bool probe_intact = child_written && first->name == u"probe.exe" && first->content == probe_;
    // The probe's bytes under a name the damage changed: the launcher did its part, what
    // the program does under that name is its own affair.
    bool probe_renamed = child_written && first->name != u"probe.exe" && first->content == probe_;
    bool damaged_child = child_written && first->content != probe_;

    std::string outcome;
    if (run.timed_out) {
      outcome = "time limit";
    } else if (run.exit_code == 0) {
      outcome = "0 child ran";
    } else if (run.exit_code == 2 && run.err.empty() && is_stdout_message(run.out)) {
      outcome = "2 " + run.out.substr(0, run.out.size() - 2);
    } else if (run.exit_code == 2 && run.out.empty() && is_open_message(run.err, target)) {
      outcome = "2 open message";
    } else if (run.exit_code == 2 && run.out.empty() && is_system_message(run.err)) {
      outcome = "2 " + run.err.substr(0, run.err.find(" ([Error"));
    } else if (run.exit_code == static_cast<DWORD>(kAbnormalStopStatus) && run.out.empty() && run.err.empty()) {
      outcome = "3 abnormal stop";
    } else {
      outcome = "other";
    }
    bool child_ran = outcome == "other" || outcome == "time limit" || outcome == "0 child ran";
    if (probe_renamed && child_ran) {
      outcome = "renamed child ran";
      std::wstring child = join(target, std::wstring(first->name.begin(), first->name.end()));
      if (plain_name(first->name)) EXPECT_TRUE(file_exists(child) && read_file(child) == probe_) << narrow(child);
    }
    bool damaged = damaged_child || model.end == PayloadModel::End::kDamaged;
    if (damaged && child_ran) outcome = kDamagedChildRan;
    tally_.add(outcome);
    EXPECT_NE(outcome, "other") << "status " << run.exit_code << ", stdout '" << run.out << "', stderr '" << run.err << "'";
    EXPECT_NE(outcome, "time limit");
    EXPECT_NE(outcome, kDamagedChildRan) << "the child ran over content that the damage changed";
    if (!complete) EXPECT_NE(outcome, "0 child ran") << "the child ran although the entry list is incomplete";
    if (model.end == PayloadModel::End::kDamaged) {
      // A name Windows refuses may stop the run first, at the damaged entry or before it.
      EXPECT_TRUE(outcome == std::string("2 ") + kDecodeError || outcome == "2 open message") << outcome;
      // Everything up to the damaged entry is on disk as decoded, the damaged file included.
      if (outcome == std::string("2 ") + kDecodeError) check_written(model, target);
    }
    if (model.end == PayloadModel::End::kNameTooLong) EXPECT_TRUE(outcome == "3 abnormal stop" || outcome == "2 open message") << outcome;
    if (model.end == PayloadModel::End::kUnsafeName) EXPECT_TRUE(outcome == "2 open message" || outcome == "3 abnormal stop") << outcome;
    if (child_unwritten) {
      EXPECT_TRUE(outcome == std::string("2 ") + kLaunchError || outcome == "2 open message") << outcome;
    }
    if (probe_intact) {
      EXPECT_TRUE(outcome == "0 child ran" || outcome == "2 open message") << outcome << ", stderr '" << run.err << "'";
      if (outcome == "0 child ran") {
        EXPECT_TRUE(file_exists(report)) << "status 0, but the probe did not run";
        check_written(model, target);
      }
    }
    check_nothing_outside(case_dir);
    // Only a failing case keeps its folder: later cases stay as cheap as the first.
    if (failure_count() == failures_before) {
      remove_tree(case_dir);
      RemoveDirectoryW(case_dir.c_str());
    }
    remove_captured_output();
  }

  // After a run every entry of the model is on disk as the entry list says, except one
  // that carries the checksum 0: that matches the "no file" of the reuse check, so it is
  // never written. Names that Windows may fold together (case, trailing dots) are left out.
  void check_written(const PayloadModel& model, const std::wstring& target) {
    std::map<std::u16string, int> seen;
    for (const ModelEntry& entry : model.entries) ++seen[entry.name];
    for (const ModelEntry& entry : model.entries) {
      if (!plain_name(entry.name) || seen[entry.name] > 1 || entry.size > kModelContentBytes) continue;
      std::wstring path = join(target, std::wstring(entry.name.begin(), entry.name.end()));
      if (entry.checksum == 0) {
        EXPECT_FALSE(file_exists(path)) << "an entry with the checksum 0 was written: " << narrow(path);
      } else {
        ASSERT_TRUE(file_exists(path)) << narrow(path);
        EXPECT_EQ(read_file(path), entry.content) << narrow(path);
      }
    }
  }

  void check_nothing_outside(const std::wstring& case_dir) {
    std::set<std::wstring> allowed{L"launcher.exe", L"report.txt"};
    for (const std::wstring& file : list_tree(case_dir)) {
      bool inside = file.rfind(L"temp\\.onefile_cache\\", 0) == 0;
      EXPECT_TRUE(inside || allowed.count(file) != 0) << "created outside the target directory: " << narrow(file);
    }
    for (const std::wstring& file : list_tree(scratch_)) {
      bool captured_output = file.find(L'\\') == std::wstring::npos && file.rfind(L"run", 0) == 0;
      EXPECT_TRUE(file.rfind(L"cases\\c", 0) == 0 || captured_output) << "created outside the case folders: " << narrow(file);
    }
    for (const std::wstring& path : {std::wstring(L"Z:\\outside.txt"), std::wstring(L"C:\\outside.txt"), system_file(L"outside.txt")}) {
      EXPECT_FALSE(file_exists(path)) << "created at an absolute name: " << narrow(path);
    }
  }

  static int failure_count() {
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failures = 0;
    for (int i = 0; i < result->total_part_count(); ++i) failures += result->GetTestPartResult(i).failed();
    return failures;
  }

  void remove_captured_output() {
    for (const std::wstring& file : list_tree(scratch_)) {
      if (file.find(L'\\') == std::wstring::npos && file.rfind(L"run", 0) == 0) DeleteFileW(join(scratch_, file).c_str());
    }
  }

  std::wstring scratch_, cases_;
  std::string probe_;
  int case_number_ = 0;
  Tally tally_;
};

TEST_F(MalformedPayload, TruncatedAnywhere) {
  std::mt19937_64 random = case_random(1);
  int count = case_count(80);
  for (int i = 0; i < count; ++i) {
    size_t app = i % base_apps().size();
    const std::string& payload = base_payload(app);
    // The first cases cut inside the magic and the frame header, the last ones inside
    // the trailer; the rest anywhere.
    size_t cut;
    if (i < 24) {
      cut = i;
    } else if (i < 40) {
      cut = payload.size() - 1 - (i - 24);
    } else {
      cut = random() % payload.size();
    }
    run_case(payload.substr(0, cut), std::string(base_apps()[app].name) + " cut at " + std::to_string(cut));
  }
}

TEST_F(MalformedPayload, BytesFlippedInTheFrame) {
  std::mt19937_64 random = case_random(2);
  int count = case_count(100);
  for (int i = 0; i < count; ++i) {
    size_t app = i % base_apps().size();
    std::string payload = base_payload(app);
    size_t frame_bytes = payload.size() - kPayloadMagicBytes - kTrailerBytes;
    std::string description = base_apps()[app].name;
    int flips = 1 + static_cast<int>(random() % 3);
    for (int flip = 0; flip < flips; ++flip) {
      // Half of the flips hit the frame header and the first block headers, where a
      // single bit decides the most.
      size_t position = kPayloadMagicBytes + (random() % 2 == 0 ? random() % 64 : random() % frame_bytes);
      unsigned char mask = static_cast<unsigned char>(1 + random() % 255);
      payload[position] = static_cast<char>(payload[position] ^ mask);
      description += " flip " + std::to_string(position) + "^" + std::to_string(mask);
    }
    run_case(payload, description);
  }
}

// One corruption of the entry list, made before compression.
struct ListCorruption {
  const char* name;
  void (*apply)(std::vector<PayloadEntry>& entries, std::string& list, std::mt19937_64& random);
};

size_t entry_offset(const std::vector<PayloadEntry>& entries, size_t index) {
  std::vector<PayloadEntry> before(entries.begin(), entries.begin() + index);
  return build_entry_list(before).size() - kEndMarkerBytes;
}

size_t size_field_offset(const std::vector<PayloadEntry>& entries, size_t index) {
  return entry_offset(entries, index) + 2 * (entries[index].name.size() + 1);
}

void set_size(std::vector<PayloadEntry>& entries, std::string& list, size_t index, uint64_t size) {
  size_t at = size_field_offset(entries, index);
  for (size_t i = 0; i < kEntrySizeBytes; ++i) list[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
}

void rename_entry(std::vector<PayloadEntry>& entries, std::string& list, size_t index, const std::u16string& name) {
  entries[index].name = name;
  list = build_entry_list(entries);
}

size_t later_entry(const std::vector<PayloadEntry>& entries, std::mt19937_64& random) {
  return 1 + random() % (entries.size() - 1);
}

const ListCorruption kListCorruptions[] = {
    {"huge size", [](auto& entries, auto& list, auto& random) {
       const uint64_t sizes[] = {~0ull, 1ull << 63, 1ull << 32, 1ull << 40};
       set_size(entries, list, random() % entries.size(), sizes[random() % 4]);
     }},
    {"size one too large", [](auto& entries, auto& list, auto& random) {
       size_t index = random() % entries.size();
       set_size(entries, list, index, entries[index].content.size() + 1);
     }},
    {"size too small", [](auto& entries, auto& list, auto& random) {
       size_t index = random() % entries.size();
       set_size(entries, list, index, entries[index].content.size() / 2);
     }},
    {"name without its 0 unit", [](auto& entries, auto& list, auto& random) {
       size_t index = random() % entries.size();
       size_t zero = size_field_offset(entries, index) - 2;
       list.erase(zero, 2);
     }},
    {"name of 1023 units", [](auto& entries, auto& list, auto& random) {
       rename_entry(entries, list, later_entry(entries, random), std::u16string(1023, u'n'));
     }},
    {"nested name of 1023 units", [](auto& entries, auto& list, auto& random) {
       std::u16string name;
       while (name.size() < 1000) name += u"folder\\";
       name += std::u16string(1023 - name.size(), u'f');
       rename_entry(entries, list, later_entry(entries, random), name);
     }},
    {"name of 1024 units", [](auto& entries, auto& list, auto& random) {
       rename_entry(entries, list, random() % entries.size(), std::u16string(1024, u'n'));
     }},
    {"name running to the end", [](auto& entries, auto& list, auto&) {
       list = build_entry_list(entries);
       list.resize(list.size() - kEndMarkerBytes);
       list += std::string(4000, 'x');
     }},
    {"unsafe name", [](auto& entries, auto& list, auto& random) {
       static const char16_t* const kUnsafe[] = {
           u"..\\outside.txt", u"a\\..\\..\\..\\outside.txt", u"\\outside.txt", u"C:outside.txt",
           u"Z:\\outside.txt", u"a/../../outside.txt", u"a\\\\b.txt", u".", u"a\\.\\b.txt", u"..",
           u"\\\\?\\Z:\\outside.txt", u"lib\\..\\..\\outside\\x.txt", u"a\\", u"x:",
       };
       size_t pick = random() % (std::size(kUnsafe) + 1);
       std::u16string name = pick < std::size(kUnsafe) ? kUnsafe[pick] : absolute_outside_name;
       rename_entry(entries, list, random() % entries.size(), name);
     }},
    {"name Windows refuses", [](auto& entries, auto& list, auto& random) {
       static const char16_t* const kRefused[] = {u"a<b", u"a>b", u"a|b", u"a\"b", u"a*b", u"a?b", u"NUL", u"con",
                                                  u"aux.txt", u"tab\there", u"trailing.", u"trailing ", u"lib"};
       rename_entry(entries, list, later_entry(entries, random), kRefused[random() % std::size(kRefused)]);
     }},
    {"random name units", [](auto& entries, auto& list, auto& random) {
       std::u16string name;
       size_t length = 1 + random() % 40;
       for (size_t i = 0; i < length; ++i) name.push_back(static_cast<char16_t>(1 + random() % 0xFFFF));
       rename_entry(entries, list, random() % entries.size(), name);
     }},
    {"duplicate name", [](auto& entries, auto& list, auto& random) {
       size_t index = later_entry(entries, random);
       rename_entry(entries, list, index, entries[later_entry(entries, random)].name);
     }},
    {"wrong checksum", [](auto& entries, auto& list, auto& random) {
       size_t at = size_field_offset(entries, random() % entries.size()) + kEntrySizeBytes;
       uint32_t checksum = random() % 3 == 0 ? 0 : static_cast<uint32_t>(random());
       for (size_t i = 0; i < kEntryChecksumBytes; ++i) list[at + i] = static_cast<char>((checksum >> (8 * i)) & 0xFF);
     }},
    {"no end marker", [](auto&, auto& list, auto&) { list.resize(list.size() - kEndMarkerBytes); }},
    {"end marker only", [](auto&, auto& list, auto&) { list.assign(kEndMarkerBytes, '\0'); }},
    {"end marker early", [](auto& entries, auto& list, auto& random) {
       list = build_entry_list(entries);
       list.insert(entry_offset(entries, later_entry(entries, random)), std::string(kEndMarkerBytes, '\0'));
     }},
    {"bytes after the end marker", [](auto&, auto& list, auto& random) { list += random_bytes(5000, random()); }},
    {"cut inside the list", [](auto&, auto& list, auto& random) { list.resize(random() % list.size()); }},
};

TEST_F(MalformedPayload, EntryListsCorruptedBeforeCompression) {
  std::mt19937_64 random = case_random(3);
  int count = case_count(90);
  for (int i = 0; i < count; ++i) {
    size_t app = (i / std::size(kListCorruptions)) % base_apps().size();
    const ListCorruption& corruption = kListCorruptions[i % std::size(kListCorruptions)];
    std::vector<PayloadEntry> entries = base_apps()[app].entries;
    std::string list = build_entry_list(entries);
    corruption.apply(entries, list, random);
    std::string payload = wrap_payload(compress_frame(list, base_apps()[app].options));
    run_case(payload, std::string(base_apps()[app].name) + ": " + corruption.name);
  }
}

}  // namespace
}  // namespace onefile::test
