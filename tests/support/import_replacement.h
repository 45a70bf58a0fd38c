// Replacing a function this test program imports from a DLL, so a test can count the
// calls that code under test makes to the system, or make one of them fail.
#pragma once

namespace onefile::test {

/// Points this program's import of `function` from `dll` at `replacement` and returns
/// what it pointed to before; throws when the program does not import that function.
void* replace_import(const char* dll, const char* function, void* replacement);

/// replace_import for the life of the object; the import points back at the original
/// afterwards, so later tests of the same program meet the real function.
class ScopedImportReplacement {
 public:
  ScopedImportReplacement(const char* dll, const char* function, void* replacement)
      : dll_(dll), function_(function), original_(replace_import(dll, function, replacement)) {}
  ~ScopedImportReplacement() { replace_import(dll_, function_, original_); }
  ScopedImportReplacement(const ScopedImportReplacement&) = delete;
  ScopedImportReplacement& operator=(const ScopedImportReplacement&) = delete;

  /// The real function, for a replacement that passes calls on.
  template <typename Function>
  Function original() const {
    return reinterpret_cast<Function>(original_);
  }

 private:
  const char* dll_;
  const char* function_;
  void* original_;
};

}  // namespace onefile::test
