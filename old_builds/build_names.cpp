/*
 * Decides by exact form whether a path or file name is a build folder or its tombstone; the parser
 * measures this run's own folder, and the two matchers hold listed names against that NAME.
 */
#include "old_builds/build_names.h"

#include <cwchar>

namespace onefile {
namespace {

constexpr size_t kIdUnits = 16;
constexpr size_t kLongestNameUnits = 64;

bool is_safe_in_name(wchar_t unit) {
  return (unit >= L'A' && unit <= L'Z') || (unit >= L'a' && unit <= L'z') || (unit >= L'0' && unit <= L'9') ||
         unit == L'.' || unit == L'_' || unit == L'-';
}

bool is_id_digit(wchar_t unit) { return (unit >= L'0' && unit <= L'9') || (unit >= L'a' && unit <= L'f'); }

// "-" and the ID at `at`; the units after them are left to the caller.
bool has_id_at(const wchar_t* at) {
  if (*at != L'-') return false;
  // A NUL is no ID digit, so a name that ends early stops the loop before anything past it is
  // read.
  for (size_t i = 1; i <= kIdUnits; ++i) {
    if (!is_id_digit(at[i])) return false;
  }
  return true;
}

// The NAME-ID at `name`, followed by exactly `rest`.
bool is_named(const wchar_t* name, const wchar_t* app, size_t name_units, const wchar_t* rest) {
  // The order matters: each test proves the name long enough for the next one's offset.
  return wcsncmp(name, app, name_units) == 0 && has_id_at(name + name_units) &&
         wcscmp(name + name_units + 1 + kIdUnits, rest) == 0;
}

}  // namespace

bool parse_build_folder(const wchar_t* folder, BuildFolderName& parts) {
  const wchar_t* leaf = wcsrchr(folder, L'\\');
  if (leaf == nullptr || leaf == folder) return false;
  ++leaf;
  size_t leaf_units = wcslen(leaf);
  // From 18 to 81 units; the lower bound also keeps the subtraction below from wrapping.
  if (leaf_units < 2 + kIdUnits || leaf_units > kLongestNameUnits + 1 + kIdUnits) return false;
  size_t name_units = leaf_units - 1 - kIdUnits;
  for (size_t i = 0; i < name_units; ++i) {
    if (!is_safe_in_name(leaf[i])) return false;
  }
  if (!has_id_at(leaf + name_units)) return false;
  // For C:\c\app-0123456789abcdef the leaf starts at unit 5, giving parent_units 4 and name_units
  // 3.
  parts.parent_units = static_cast<size_t>(leaf - 1 - folder);
  parts.name_units = name_units;
  return true;
}

bool is_build_of(const wchar_t* name, const wchar_t* app, size_t name_units) {
  return is_named(name, app, name_units, L"");
}

bool is_tombstone_of(const wchar_t* name, const wchar_t* app, size_t name_units) {
  return is_named(name, app, name_units, kTombstoneSuffix);
}

}  // namespace onefile
