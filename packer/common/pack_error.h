// The packer's errors on their way up: PackError, the one error type of the packer's own
// steps, whose message says what failed and where, ready to be shown after
// "onefile-pack: error: "; WindowsFormatError, a Windows file that the packer cannot read
// or must not change; and the one way an error is given the context it lacks (a
// WindowsFormatError from reading a program becomes a PackError that names the file).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace onefile {

struct PackError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// A file or resource in one of Windows' formats (an image, a resource, a manifest, an
/// .ico file) that the packer cannot read or must not change; the message says what and
/// where.
struct WindowsFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// A file as messages name it: "the <role> '<path>'", or "'<path>'" without a role.
inline std::string named_file(const std::filesystem::path& path, const std::string& role = "") {
  return (role.empty() ? "'" : "the " + role + " '") + path.u8string() + "'";
}

/// Runs `step` and returns what it returns; a `Caught` error from it is thrown again as a
/// `Thrown` that says `context` first: "<context>: <what the error said>".
template <typename Thrown, typename Caught = WindowsFormatError, typename Step>
auto with_context(const std::string& context, Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const Caught& error) {
    throw Thrown(context + ": " + error.what());
  }
}

}  // namespace onefile
