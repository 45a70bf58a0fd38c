// Replacing a function this test program imports from a DLL, or one that code under test
// finds at run time (GetProcAddress), so a test can count the calls that code under test
// makes to the system, or make one of them fail.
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

/// From now on this program's GetProcAddress (its import from KERNEL32, which code that
/// finds a function at run time calls) answers `replacement` when asked for `function`
/// by name, from any module; a `replacement` of nullptr makes the function missing
/// (ERROR_PROC_NOT_FOUND). Every other question goes to the system.
void answer_resolved_function(const char* function, void* replacement);

/// The system answers for `function` again.
void forget_resolved_function(const char* function);

/// answer_resolved_function for the life of the object.
class ScopedResolvedFunction {
 public:
  ScopedResolvedFunction(const char* function, void* replacement) : function_(function) {
    answer_resolved_function(function, replacement);
  }
  ~ScopedResolvedFunction() { forget_resolved_function(function_); }
  ScopedResolvedFunction(const ScopedResolvedFunction&) = delete;
  ScopedResolvedFunction& operator=(const ScopedResolvedFunction&) = delete;

 private:
  const char* function_;
};

}  // namespace onefile::test
