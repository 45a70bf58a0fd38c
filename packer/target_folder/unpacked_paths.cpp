#include "packer/target_folder/unpacked_paths.h"

#include "format/ascii_case.h"
#include "format/path_spec_rules.h"
#include "packer/common/utf.h"

namespace onefile {
namespace {

// A user name as long as many are (a full name, or a mail address's local part), and the
// process ids and start times of a Windows that has been running for a while.
constexpr size_t kUserNameUnits = 20;
constexpr size_t kProcessIdUnits = 5;
constexpr size_t kStartTimeUnits = 18;  // 100-ns intervals since 1601, in decimal

// A piece of the typical path: the text shown for it, and how many units it takes on a
// user's machine. A stand-in is shown in place of a value of the length it stands for.
struct PathPiece {
  std::u16string shown;
  size_t units;
};

PathPiece literal(const std::u16string& text) { return {text, text.size()}; }

PathPiece operator+(const PathPiece& left, const PathPiece& right) { return {left.shown + right.shown, left.units + right.units}; }

struct Assumed {
  bool user = false, program = false, process_id = false, start_time = false;
};

PathPiece home(Assumed& assumed) {
  assumed.user = true;
  return literal(u"C:\\Users\\") + PathPiece{u"<user>", kUserNameUnits};
}

PathPiece program_dir(Assumed& assumed) {
  assumed.program = true;
  return home(assumed) + literal(u"\\Downloads");
}

// As the launcher makes {PROGRAM_BASE}: the path without ".exe" in any case of letters.
PathPiece program_base(const std::u16string& program_file, Assumed& assumed) {
  std::u16string base = program_file;
  constexpr size_t kExtensionUnits = 4;
  if (base.size() >= kExtensionUnits &&
      equals_ignoring_ascii_case(base.data() + base.size() - kExtensionUnits, kExtensionUnits, ".exe")) {
    base.resize(base.size() - kExtensionUnits);
  }
  return program_dir(assumed) + literal(u"\\" + base);
}

PathPiece typical_value(Placeholder placeholder, const std::u16string& program_file, Assumed& assumed) {
  switch (placeholder) {
    case Placeholder::kTemp:
      return home(assumed) + literal(u"\\AppData\\Local\\Temp");
    case Placeholder::kProgram:
      return program_dir(assumed) + literal(u"\\" + program_file);
    case Placeholder::kProgramBase:
      return program_base(program_file, assumed);
    case Placeholder::kProgramDir:
      return program_dir(assumed);
    case Placeholder::kPid:
      assumed.process_id = true;
      return {u"<pid>", kProcessIdUnits};
    case Placeholder::kHome:
      return home(assumed);
    case Placeholder::kCacheDir:
      return home(assumed) + literal(u"\\AppData\\Local");
    case Placeholder::kTime:
      assumed.start_time = true;
      return {u"<time>", kStartTimeUnits};
    case Placeholder::kUnknown:
      break;
  }
  return literal(u"");
}

std::string assumptions(const Assumed& assumed) {
  std::string text;
  auto add = [&text](const std::string& item) { text += (text.empty() ? "taking " : ", ") + item; };
  if (assumed.user) add("a user name <user> of " + std::to_string(kUserNameUnits) + " characters");
  if (assumed.program) add("the packed program in the user's Downloads folder");
  if (assumed.process_id) add("a process id <pid> of " + std::to_string(kProcessIdUnits) + " digits");
  if (assumed.start_time) add("a start time <time> of " + std::to_string(kStartTimeUnits) + " digits");
  return text;
}

std::string characters(size_t units) { return std::to_string(units) + (units == 1 ? " character" : " characters"); }

}  // namespace

TypicalTarget typical_target(const std::u16string& spec, const std::u16string& program_file) {
  PathPiece target = literal(u"");
  Assumed assumed;
  SpecTokenizer<char16_t> tokens(spec.data(), spec.size());
  for (SpecToken<char16_t> token; tokens.next(token);) {
    if (token.kind == SpecToken<char16_t>::kLiteral) {
      target = target + literal(std::u16string(token.text, token.length));
    } else if (token.kind == SpecToken<char16_t>::kPlaceholder) {
      target = target + typical_value(token.placeholder, program_file, assumed);
    }
  }
  return {target.shown, target.units, assumptions(assumed)};
}

std::optional<std::string> deep_tree_warning(const TypicalTarget& target, const LongestName& longest) {
  size_t longest_path = target.units + 1 + longest.units();
  if (longest_path <= kLongestOpenablePathUnits) return std::nullopt;
  return "on a typical machine the longest unpacked path has " + characters(longest_path) + ", more than the " +
         std::to_string(kLongestOpenablePathUnits) +
         " that Windows programs can open where long paths are not enabled, as they are not by default: '" +
         utf16_to_utf8(longest.name()) + "' (" + characters(longest.units()) + ") in '" + utf16_to_utf8(target.shown) +
         "' (" + characters(target.units) + (target.assumptions.empty() ? "" : ", " + target.assumptions) + ")";
}

}  // namespace onefile
