// The one error type of the packer's own steps: the message says what failed and where,
// ready to be shown after "onefile-pack: error: ".
#pragma once

#include <stdexcept>

namespace onefile {

struct PackError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace onefile
