// Replacing a function this test program imports from a DLL, so a test can count the
// calls that code under test makes to the system, or make one of them fail.
#pragma once

namespace onefile::test {

/// Points this program's import of `function` from `dll` at `replacement` and returns
/// what it pointed to before; throws when the program does not import that function.
void* replace_import(const char* dll, const char* function, void* replacement);

}  // namespace onefile::test
