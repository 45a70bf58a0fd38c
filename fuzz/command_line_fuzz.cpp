// The launcher's child command line read back by its own splitter. The input, as UTF-16LE
// units, is an argument list with a 0 unit after each argument: the launcher's quoting
// builds the child's line from a module path and those arguments, and the splitter must
// give the module path and every argument back, unchanged and in order. The same input
// is also split as a line of its own, in buffers of exactly the sizes the splitter says a
// line needs, so a step past them is a sanitizer report. What quoting never makes (two
// quotes inside quoted text, a first argument's shapes) the split test carries, against
// the system's own function under Wine.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "child/argument_quoting.h"
#include "child/command_line_split.h"
#include "fuzz/reading_commands.h"

namespace {

using Units = std::vector<char16_t>;

// Exactly the sizes the splitter promises are enough; false when it still fails.
bool split(const Units& line, std::vector<Units>& arguments) {
  std::vector<char16_t> text(onefile::split_text_units(line.size()));
  std::vector<const char16_t*> pointers(onefile::split_argument_limit(line.size()));
  onefile::SplitArguments<char16_t> out{text.data(), text.size(), pointers.data(), pointers.size(), 0};
  if (!onefile::split_command_line(line.data(), line.size(), out)) return false;
  arguments.clear();
  for (size_t i = 0; i < out.count; ++i) {
    const char16_t* end = out.arguments[i];
    while (*end != 0) ++end;
    arguments.emplace_back(out.arguments[i], end);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Units units(size / 2);
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);

  std::vector<Units> ignored;
  if (!split(units, ignored)) onefile::fuzz::fail("a line did not fit the buffers sized for it");

  // The arguments: the units between 0 units; the first stands for the launcher's own,
  // which the module path replaces.
  std::vector<Units> given{Units{}};
  for (char16_t unit : units) {
    if (unit == 0) {
      given.emplace_back();
    } else {
      given.back().push_back(unit);
    }
  }
  given.pop_back();  // the units after the last 0 end no argument
  std::vector<Units> terminated = given;
  std::vector<const char16_t*> pointers;
  for (Units& argument : terminated) {
    argument.push_back(0);
    pointers.push_back(argument.data());
  }
  static const char16_t kModulePath[] = u"C:\\Program Files\\App\\run.exe";
  Units line;
  onefile::append_command_line(kModulePath, pointers.data(), pointers.size(),
                               [&line](char16_t unit) { line.push_back(unit); });

  std::vector<Units> read_back;
  if (!split(line, read_back)) onefile::fuzz::fail("a child's line did not fit the buffers sized for it");
  if (read_back.empty() || read_back[0] != Units(kModulePath, kModulePath + sizeof kModulePath / 2 - 1)) {
    onefile::fuzz::fail("the child's line does not start with the module path");
  }
  size_t passed = given.empty() ? 0 : given.size() - 1;
  if (read_back.size() - 1 != passed) onefile::fuzz::fail("the child's line splits into another count of arguments");
  for (size_t i = 1; i <= passed; ++i) {
    if (read_back[i] != given[i]) onefile::fuzz::fail("an argument of the child's line reads back changed");
  }
  return 0;
}
