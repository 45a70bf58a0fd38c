/*
 * Reads numeric test settings from environment variables and treats an empty variable like an
 * unset one.
 */
#include "tests/support/fault_suite_settings.h"

#include <windows.h>

#include <cstdlib>
#include <iostream>

namespace onefile::test {

int environment_number(const char* variable, int fallback) {
  const char* value = getenv(variable);
  return value != nullptr && *value != '\0' ? atoi(value) : fallback;
}

unsigned announced_seed(const char* variable, const char* what) {
  const char* value = getenv(variable);
  // Text without leading digits makes strtoul return 0, so such a value gives seed 0 and not the
  // clock's.
  unsigned seed = value != nullptr && *value != '\0' ? static_cast<unsigned>(strtoul(value, nullptr, 10)) : GetTickCount();
  std::cout << what << " from " << variable << "=" << seed << std::endl;
  return seed;
}

}  // namespace onefile::test
