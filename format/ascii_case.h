// ASCII case folding, the one way names are compared without regard to case here: Windows
// file names, placeholder names and device names, by the launcher and the packer alike.
// Letters outside ASCII keep their case.
#pragma once

namespace onefile {

/// `unit` with an ASCII lower-case letter made upper case.
template <typename Unit>
constexpr Unit ascii_upper(Unit unit) {
  return unit >= Unit('a') && unit <= Unit('z') ? Unit(unit - Unit('a') + Unit('A')) : unit;
}

}  // namespace onefile
