// The launcher's messages, each exactly as a user sees it.
#pragma once

#include <cstddef>

#include "format/path_spec_rules.h"

namespace onefile {

constexpr char kSpecErrorFormat[] = "Error, couldn't runtime expand spec '%s'.\n";
constexpr char kRegisterHandlerError[] = "Error, failed to register signal handler.";
constexpr char kMissingHeaderError[] = "Error, couldn't find attached data header.";
constexpr char kAllocationError[] = "Error, couldn't allocate memory.";
constexpr char kDecodeError[] = "Error, couldn't decode attached data.";
constexpr char kOpenErrorFormat[] = "Error, failed to open '%s' for writing.\n";
constexpr char kUnpackError[] = "Error, couldn't unpack file to target path.";
constexpr char kLaunchError[] = "Error, couldn't launch child";

/// The longest message a report shows, in bytes of UTF-8: a path of kPathBufferUnits
/// units at three bytes a unit at most, with room for the text around it and the
/// system's text for an error code. No message has more UTF-16 units than this.
constexpr size_t kMessageTextBytes = 3 * kPathBufferUnits + 4096;

}  // namespace onefile
