// What the environment may set for the fault suites (malformed payloads, killed unpacks,
// concurrent starts): how many cases or trials to run, and the seed of their random
// choices, so that a failure can be replayed.
#pragma once

namespace onefile::test {

/// The variable's value as a decimal number, or `fallback` when it is unset or empty.
int environment_number(const char* variable, int fallback);

/// The seed the variable holds, or one taken from the clock when it is unset or empty.
/// Prints "`what` from VARIABLE=N" to standard output, so that setting the variable to N
/// makes the same choices again.
unsigned announced_seed(const char* variable, const char* what);

}  // namespace onefile::test
