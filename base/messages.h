// The launcher's messages, each exactly as a user sees it.
#pragma once

namespace onefile {

constexpr char kSpecErrorFormat[] = "Error, couldn't runtime expand spec '%s'.\n";
constexpr char kRegisterHandlerError[] = "Error, failed to register signal handler.";
constexpr char kMissingHeaderError[] = "Error, couldn't find attached data header.";
constexpr char kAllocationError[] = "Error, couldn't allocate memory.";
constexpr char kDecodeError[] = "Error, couldn't decode attached data.";
constexpr char kOpenErrorFormat[] = "Error, failed to open '%s' for writing.\n";
constexpr char kUnpackError[] = "Error, couldn't unpack file to target path.";
constexpr char kLaunchError[] = "Error, couldn't launch child";

}  // namespace onefile
