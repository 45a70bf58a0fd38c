// The resources of a file as Windows' own resource API sees them, for the tests that
// judge what the packer wrote.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <tuple>

namespace onefile::test {

/// One resource: type and name as "#<id>" or the name's text, the language, the bytes.
struct Resource {
  std::wstring type, name;
  WORD language;
  std::string bytes;
  bool operator<(const Resource& other) const {
    return std::tie(type, name, language, bytes) < std::tie(other.type, other.name, other.language, other.bytes);
  }
  bool operator==(const Resource& other) const { return !(*this < other) && !(other < *this); }
};

/// Every resource of the file, found by enumerating its types, names and languages
/// (LoadLibraryExW as a data file); a file that cannot be loaded fails the running test.
std::set<Resource> read_resources(const std::wstring& path);

}  // namespace onefile::test
