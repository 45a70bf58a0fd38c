#include "tests/support/system_text.h"

#include <windows.h>

#include "launcher/report.h"

namespace onefile::test {

std::string system_text(unsigned long code) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                 nullptr, code, kSystemTextLanguage, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result;
  for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
    if (*c == '\n') result += '\r';
    result += *c;
  }
  LocalFree(text);
  return result;
}

}  // namespace onefile::test
