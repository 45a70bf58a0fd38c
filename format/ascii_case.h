// ASCII case folding, the one way names are compared without regard to case here: Windows
// file names, placeholder names and device names, by the launcher and the packer alike.
// Letters outside ASCII keep their case.
#pragma once

#include <cstddef>

namespace onefile {

/// `unit` with an ASCII lower-case letter made upper case.
template <typename Unit>
constexpr Unit ascii_upper(Unit unit) {
  return unit >= Unit('a') && unit <= Unit('z') ? Unit(unit - Unit('a') + Unit('A')) : unit;
}

/// True when the `length` units at `text` are `word` (NUL-terminated, in units of any
/// width) as a whole, but for the case of ASCII letters.
template <typename Unit, typename WordUnit>
constexpr bool equals_ignoring_ascii_case(const Unit* text, size_t length, const WordUnit* word) {
  size_t at = 0;
  for (; at < length && word[at] != WordUnit(0); ++at) {
    if (ascii_upper(text[at]) != Unit(ascii_upper(word[at]))) return false;
  }
  return at == length && word[at] == WordUnit(0);
}

}  // namespace onefile
