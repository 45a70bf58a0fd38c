// list, verify and extract: the payload of a packed executable (or a payload file) read
// back entry by entry.
#include <libdeflate.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <vector>

#include "format/entry_name.h"
#include "format/payload_format.h"
#include "packer/app_folder/entry_name_check.h"
#include "packer/common/whole_file.h"
#include "packer/cli/commands.h"
#include "packer/payload_writing/entry_index_check.h"
#include "packer/cli/progress.h"
#include "packer/common/shown_values.h"
#include "packer/common/file_access.h"
#include "packer/identity/program_identity.h"
#include "packer/common/pack_error.h"
#include "packer/payload_writing/payload_walker.h"
#include "packer/pe/pe_image.h"
#include "packer/pe/subsystem.h"
#include "packer/pe/target_spec_stamp.h"
#include "packer/target_folder/unpacked_paths.h"
#include "packer/common/utf.h"

namespace fs = std::filesystem;

namespace onefile {
namespace {

// What the launcher does with the folders of the application's other builds.
std::string old_builds_summary(int keep_unused_days) {
  if (keep_unused_days == kNoKeepPeriod) return "old builds: none removed (no keep period stamped)";
  if (keep_unused_days == 0) return "old builds: never removed (--keep-unused-days 0)";
  return "old builds: removed after " + std::to_string(keep_unused_days) + (keep_unused_days == 1 ? " day" : " days") +
         " without a start";
}

// The record of build settings as the launcher reads it, and its fields but the keep
// period, which old_builds_summary shows.
std::string settings_summary(SettingsRecord how, const BuildSettings& settings) {
  if (how == SettingsRecord::kAbsent) return "build settings: none stamped (the launcher's defaults)";
  if (how == SettingsRecord::kDamaged) return "build settings: damaged (the launcher takes its defaults)";
  return "build settings: execution level " + std::string(execution_level_name(settings.execution_level)) +
         ", error dialog " + std::string(error_dialog_name(settings.error_dialog)) + ", reuse check " +
         std::string(reuse_check_name(settings.reuse_check));
}

// Walks the payload of `file`, with `file` named in every failure.
void walk_payload_of(const fs::path& file, std::string_view bytes, EntryVisitor& visitor) {
  with_context<PackError, PackError>(named_file(file), [&] { walk_payload(find_payload(bytes), visitor); });
}

void walk_file(const fs::path& file, EntryVisitor& visitor) { walk_payload_of(file, read_whole_file(file), visitor); }

class Lister : public EntryVisitor {
 public:
  explicit Lister(std::ostream& out) : out_(out) {}
  void begin_entry(const EntryHeader& header) override {
    char size[32];
    std::snprintf(size, sizeof size, "%12llu", static_cast<unsigned long long>(header.size));
    out_ << size << "  " << format_checksum(header.checksum) << "  " << utf16_to_utf8(header.name) << "\n";
    longest_.consider(header.name);
  }
  void content(std::string_view) override {}
  void end_entry() override {}

  // What decides how deep the tree unpacks: the longest name and its length.
  void show_longest_name() const {
    if (longest_.units() == 0) return;
    out_ << "longest name: " << longest_.units() << " characters, " << utf16_to_utf8(longest_.name()) << "\n";
  }

 private:
  std::ostream& out_;
  LongestName longest_;
};

// Checks each entry as the launcher would meet it, and collects what is wrong.
class Checker : public EntryVisitor {
 public:
  void begin_entry(const EntryHeader& header) override {
    header_ = header;
    entries_.push_back(header);
    crc_ = 0;
    head_.clear();
    ++count_;
    bytes_ += header.size;
    if (auto problem = entry_name_problem(header.name)) complain(*problem);
  }
  void content(std::string_view bytes) override {
    crc_ = libdeflate_crc32(crc_, bytes.data(), bytes.size());
    if (count_ == 1 && head_.size() < win::kProgramSniffBytes) {
      head_.append(bytes.substr(0, win::kProgramSniffBytes - head_.size()));
    }
  }
  void end_entry() override {
    if (auto problem = checksum_problem()) complain(*problem);
    if (count_ == 1 && !is_pe_program(head_)) complain("the first entry, the program to start, is no Windows program");
  }

  size_t count() const { return count_; }
  uint64_t bytes() const { return bytes_; }
  const std::vector<EntryHeader>& entries() const { return entries_; }
  const std::vector<std::string>& problems() const { return problems_; }
  /// A problem of the file as a whole rather than of one entry.
  void add_problem(const std::string& problem) { problems_.push_back(problem); }

 protected:
  // What is wrong when the content read so far does not give the entry's checksum.
  std::optional<std::string> checksum_problem() const {
    uint32_t actual = stored_checksum(crc_);
    if (actual == header_.checksum) return std::nullopt;
    return "the content's CRC-32 gives the checksum " + format_checksum(actual) + ", the entry says " + format_checksum(header_.checksum);
  }

  std::string entry_label() const { return "entry " + std::to_string(count_) + " '" + utf16_to_utf8(header_.name) + "'"; }

 private:
  void complain(const std::string& problem) { problems_.push_back(entry_label() + ": " + problem); }

  EntryHeader header_;
  std::vector<EntryHeader> entries_;
  uint32_t crc_ = 0;
  std::string head_;
  size_t count_ = 0;
  uint64_t bytes_ = 0;
  std::vector<std::string> problems_;
};

// Writes each entry below a folder after the launcher's own name checks.
class Extractor : public Checker {
 public:
  explicit Extractor(const fs::path& directory) : directory_(directory) {}

  void begin_entry(const EntryHeader& header) override {
    Checker::begin_entry(header);
    if (!launcher_accepts_entry_name(header.name.data(), header.name.size())) {
      throw PackError(entry_label() + ": the launcher refuses this name, so it is not written");
    }
    fs::path target = directory_;
    for (const std::u16string& component : name_components(header.name)) {
      try {
        target /= fs::path(component);
      } catch (const std::exception&) {
        throw PackError(entry_label() + ": the name has no form on this system");
      }
    }
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) throw PackError("cannot create the folder '" + target.parent_path().u8string() + "': " + error.message());
    file_ = open_for_writing(target, named_file(target));
    target_ = target;
  }
  void content(std::string_view bytes) override {
    Checker::content(bytes);
    file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  void end_entry() override {
    file_.close();
    check_stream(file_, "write", named_file(target_));
    // The launcher stops at content that misses its checksum, and so does extract: the
    // payload is damaged, and what follows is not to be trusted either.
    if (auto problem = checksum_problem()) {
      throw PackError(entry_label() + ": " + *problem + "; the payload is damaged, '" + target_.u8string() +
                      "' holds the damaged content");
    }
    Checker::end_entry();
  }

 private:
  fs::path directory_, target_;
  std::ofstream file_;
};

void show_identity(std::string_view image, std::ostream& out) {
  IdentitySummary identity = summarize_identity(read_resource_tree(image, read_layout(image)));
  out << "icon: " << identity.icon_groups << (identity.icon_groups == 1 ? " group, " : " groups, ") << identity.icon_images
      << (identity.icon_images == 1 ? " image\n" : " images\n");
  out << "version: "
      << (identity.has_version ? "ProductName '" + utf16_to_utf8(identity.product_name) + "', FileVersion '" +
                                     utf16_to_utf8(identity.file_version) + "'"
                               : std::string("none"))
      << "\n";
  out << "execution level: " << execution_level_name(identity.level) << "\n";
}

bool report(const fs::path& file, const Checker& checker, Console& console, const std::string& done) {
  if (checker.count() == 0) {
    console.err << "onefile-pack: error: '" << file.u8string() << "': the payload holds no entries, so no program to start\n";
    return false;
  }
  for (const std::string& problem : checker.problems()) {
    console.err << "onefile-pack: error: '" << file.u8string() << "': " << problem << "\n";
  }
  if (!checker.problems().empty()) return false;
  if (!console.quiet) {
    console.out << "onefile-pack: " << file.u8string() << ": " << checker.count() << " files ("
                << format_size(checker.bytes()) << ") " << done << "\n";
  }
  return true;
}

}  // namespace

void list(const fs::path& file, Console& console) {
  std::string bytes = read_whole_file(file);
  if (is_pe_program(bytes)) {
    // Whatever fails here, reading the executable or finding its payload, names the file.
    with_context<PackError, std::runtime_error>(named_file(file), [&] {
      std::string_view payload = find_payload(bytes);
      console.out << "target spec: " << utf16_to_utf8(read_target_spec(bytes)) << "\n";
      SettingsRecord how;
      BuildSettings settings = read_stamped_settings(bytes, &how);
      console.out << old_builds_summary(settings.keep_unused_days) << "\n";
      console.out << settings_summary(how, settings) << "\n";
      console.out << "subsystem: " << subsystem_name(bytes) << "\n";
      // Where the bytes that a signature made afterwards covers along with the rest lie.
      console.out << "payload: " << payload.size() << " bytes at file offset " << payload.data() - bytes.data() << "\n";
      console.out << index_summary(find_entry_index(bytes, payload)) << "\n";
      show_identity(bytes, console.out);
    });
  }
  Lister lister(console.out);
  walk_payload_of(file, bytes, lister);
  lister.show_longest_name();
}

bool verify(const fs::path& file, Console& console) {
  std::string bytes = read_whole_file(file);
  Checker checker;
  walk_payload_of(file, bytes, checker);
  std::string_view payload = find_payload(bytes);
  // A payload file has no place for an index; an executable may carry one beside its
  // payload, in the resource tree that finding the payload has read without fault.
  EntryIndexFinding index;
  if (is_pe_program(bytes)) index = find_entry_index(bytes, payload);
  if (auto problem = index_problem(index, payload, checker.entries())) checker.add_problem(*problem);
  return report(file, checker, console,
                index.standing == IndexStanding::none ? "verified, every checksum matches"
                                                      : "verified, every checksum matches and the entry index agrees");
}

bool extract(const fs::path& file, const fs::path& directory, Console& console) {
  Extractor extractor(directory);
  walk_file(file, extractor);
  return report(file, extractor, console, "extracted into " + directory.u8string());
}

}  // namespace onefile
