// The rules of path specs that the launcher's expansion and the packer's check of a
// target-directory spec share: the buffers a spec is expanded into, the placeholder names,
// how a name is matched, and how a spec splits into literal text and placeholders. Plain
// C++, for the launcher and both packers.
#pragma once

#include <cstddef>

#include "format/ascii_case.h"

namespace onefile {

/// A full path holds at most kPathBufferUnits - 1 units.
constexpr size_t kPathBufferUnits = 4096;

enum class Placeholder { kTemp, kProgram, kProgramBase, kProgramDir, kPid, kHome, kCacheDir, kTime, kUnknown };

/// The names, in the order of Placeholder and in the order they are tried.
constexpr const char* kPlaceholderNames[] = {"TEMP", "PROGRAM", "PROGRAM_BASE", "PROGRAM_DIR",
                                             "PID", "HOME", "CACHE_DIR", "TIME"};

/// The placeholder the `length` units at `name` name, matched as a whole without regard
/// to ASCII case; kUnknown for every other name, the empty one included.
template <typename Unit>
constexpr Placeholder look_up_placeholder(const Unit* name, size_t length) {
  for (size_t index = 0; index < sizeof kPlaceholderNames / sizeof kPlaceholderNames[0]; ++index) {
    if (equals_ignoring_ascii_case(name, length, kPlaceholderNames[index])) return static_cast<Placeholder>(index);
  }
  return Placeholder::kUnknown;
}

/// One piece of a spec. "{" opens a name and "}" closes it; every other unit, and a "}"
/// outside a name, is literal text. There is no escape.
template <typename Unit>
struct SpecToken {
  enum Kind {
    kLiteral,        // text to copy as it stands
    kPlaceholder,    // a name that a "}" closed; `placeholder` says which, or kUnknown
    kRestartedName,  // a name that another "{" opened again: dropped
    kUnclosedName,   // a name that the spec ends in: dropped
  };
  Kind kind;
  const Unit* text;  // the literal text, or the name without its braces
  size_t length;     // in units
  size_t opened_at;  // for the names: where their "{" stands in the spec
  Placeholder placeholder;
};

/// Splits the `length` units at `spec` into tokens, from left to right; nothing is copied.
template <typename Unit>
class SpecTokenizer {
 public:
  constexpr SpecTokenizer(const Unit* spec, size_t length) : spec_(spec), length_(length) {}

  /// The next token into `token`; false after the last one.
  constexpr bool next(SpecToken<Unit>& token) {
    if (at_ == length_) return false;
    size_t start = at_;
    if (spec_[at_] != Unit('{')) {
      while (at_ < length_ && spec_[at_] != Unit('{')) ++at_;
      token = {SpecToken<Unit>::kLiteral, spec_ + start, at_ - start, start, Placeholder::kUnknown};
      return true;
    }
    size_t name = ++at_;
    while (at_ < length_ && spec_[at_] != Unit('{') && spec_[at_] != Unit('}')) ++at_;
    token = {SpecToken<Unit>::kUnclosedName, spec_ + name, at_ - name, start, Placeholder::kUnknown};
    if (at_ == length_) return true;
    // The "{" that restarts the name opens the next token.
    if (spec_[at_] == Unit('{')) {
      token.kind = SpecToken<Unit>::kRestartedName;
      return true;
    }
    ++at_;
    token.kind = SpecToken<Unit>::kPlaceholder;
    token.placeholder = look_up_placeholder(token.text, token.length);
    return true;
  }

 private:
  const Unit* spec_;
  size_t length_;
  size_t at_ = 0;
};

}  // namespace onefile
