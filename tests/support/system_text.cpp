#include "tests/support/system_text.h"

#include <gtest/gtest.h>

namespace onefile::test {
namespace {

struct KnownText {
  unsigned long code;
  const char* text;
};

// Wine's texts. An insert such as %1 stays as it is: the launcher asks for none.
constexpr KnownText kKnownTexts[] = {
    {3, "Path not found.\r\n"},             // ERROR_PATH_NOT_FOUND
    {5, "Access denied.\r\n"},              // ERROR_ACCESS_DENIED
    {32, "Sharing violation.\r\n"},         // ERROR_SHARING_VIOLATION
    {39, "Disk full.\r\n"},                 // ERROR_HANDLE_DISK_FULL
    {112, "Disk full.\r\n"},                // ERROR_DISK_FULL
    {193, "Bad EXE format for %1.\r\n"},    // ERROR_BAD_EXE_FORMAT
};

}  // namespace

std::string system_text(unsigned long code) {
  for (const KnownText& known : kKnownTexts) {
    if (known.code != code) continue;
    std::string result;
    for (const char* c = known.text; *c != '\0'; ++c) {
      if (*c == '\n') result += '\r';
      result += *c;
    }
    return result;
  }
  ADD_FAILURE() << "no known system text for code " << code;
  return "";
}

}  // namespace onefile::test
