// How long the paths of the unpacked files get on a user's machine. Windows programs
// cannot open a path of more than 259 characters unless the system has long paths
// enabled, which it does not by default, whatever the program's manifest declares; so a
// tree that is fine in a build folder can fail below a user's temporary folder. Lengths
// count characters as Windows does, in UTF-16 units.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace onefile {

/// The longest path Windows programs can open where long paths are not enabled.
constexpr size_t kLongestOpenablePathUnits = 259;

/// The longest of the entry names it is shown, the first among equally long ones.
class LongestName {
 public:
  void consider(const std::u16string& name) {
    if (name.size() > name_.size()) name_ = name;
  }
  const std::u16string& name() const { return name_; }
  size_t units() const { return name_.size(); }

 private:
  std::u16string name_;
};

/// The target folder as it expands on a typical machine.
struct TypicalTarget {
  std::u16string shown;     // the expansion, with <user>, <pid> and <time> for their values
  size_t units = 0;         // its length with the values the assumptions give them
  std::string assumptions;  // what the stand-ins and folders were taken as; empty without placeholders
};

/// `spec` (one the launcher can expand) with every placeholder expanded as on a typical
/// machine: a user name of 20 characters in C:\Users, the temporary folder in its
/// AppData\Local, the packed program `program_file` in the user's Downloads folder, a
/// process id of 5 digits and a start time of 18.
TypicalTarget typical_target(const std::u16string& spec, const std::u16string& program_file);

/// The warning (without "onefile-pack: warning: ") for a tree whose longest entry, unpacked
/// below `target`, passes kLongestOpenablePathUnits; nullopt when every path stays within.
std::optional<std::string> deep_tree_warning(const TypicalTarget& target, const LongestName& longest);

}  // namespace onefile
