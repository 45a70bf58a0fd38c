#include "packer/common/file_access.h"

#include <cerrno>
#include <system_error>

#include "packer/common/pack_error.h"

namespace fs = std::filesystem;

namespace onefile {
namespace {

// A folder opens for reading on Linux and fails only at the first read, and on Windows
// it fails as access denied; either way the user is told what it is.
void refuse_folder(const fs::path& path, const std::string& action, const std::string& named) {
  std::error_code ignored;
  if (fs::is_directory(path, ignored)) {
    throw PackError(action + " " + named + ": " + std::make_error_code(std::errc::is_a_directory).message());
  }
}

}  // namespace

std::string last_system_reason() {
  return std::generic_category().message(errno != 0 ? errno : static_cast<int>(std::errc::io_error));
}

std::ifstream open_for_reading(const fs::path& path, const std::string& named) {
  refuse_folder(path, "cannot open", named);
  errno = 0;
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw PackError("cannot open " + named + ": " + last_system_reason());
  return stream;
}

std::ofstream open_for_writing(const fs::path& path, const std::string& named) {
  refuse_folder(path, "cannot create", named);
  errno = 0;
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  if (!stream) throw PackError("cannot create " + named + ": " + last_system_reason());
  return stream;
}

void check_stream(const std::ios& stream, const std::string& action, const std::string& named) {
  if (stream.bad() || (stream.fail() && !stream.eof())) {
    throw PackError("cannot " + action + " " + named + ": " + last_system_reason());
  }
}

}  // namespace onefile
