// A packed launcher's resources served from memory to the launcher code that a test
// program links: while the object lives, that code's FindResourceA, LoadResource,
// LockResource and SizeofResource find `payload` as resource 27 and, when given, `index`
// as resource 28 (the entry index), and nothing else.
#pragma once

#include <optional>
#include <string>

#include "tests/support/import_replacement.h"

namespace onefile::test {

class ServedResources {
 public:
  ServedResources(std::string payload, std::optional<std::string> index);
  ~ServedResources();
  ServedResources(const ServedResources&) = delete;
  ServedResources& operator=(const ServedResources&) = delete;

 private:
  ScopedImportReplacement find_, load_, lock_, size_;
};

}  // namespace onefile::test
