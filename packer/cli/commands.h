// What onefile-pack does, one function per command. Each throws PackError or
// WindowsFormatError with the message to show on a failure; the command line (cli.h)
// turns them into exit statuses.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "format/build_settings.h"
#include "packer/identity/output_identity.h"
#include "packer/pe/subsystem.h"

namespace onefile {

/// Where a command reports: results on `out`, warnings, progress and errors on `err`.
struct Console {
  std::ostream& out;
  std::ostream& err;
  bool quiet = false;     // nothing but warnings and errors
  bool terminal = false;  // `err` is a terminal, so progress may be shown
};

struct PackRequest {
  std::filesystem::path app_dir;
  std::string main;                   // relative path of the program to start
  std::filesystem::path output;       // the packed executable, or the payload alone
  bool payload_only = false;
  std::filesystem::path stub;         // the launcher to carry the payload
  std::optional<std::string> target_spec;  // UTF-8; default: a folder of this build's own
  int keep_unused_days = 0;           // with the default target: how long other builds' unused folders stay
  SubsystemChoice subsystem = SubsystemChoice::follow_main;
  ErrorDialog error_dialog = ErrorDialog::kAuto;  // a failure nobody would see shown in a box
  ReuseCheck reuse_check = ReuseCheck::kContent;  // how a later start finds a file in place
  IdentityChoice identity;            // the icon and version information the output carries
  int level = 0;
  std::optional<int> window_log;      // the largest window; default: default_window_log_limit(level)
  int threads = 1;
};

/// Packs the folder; prints a warning for empty folders and for a tree whose paths get too
/// long for Windows programs on a typical machine, and a one-line summary.
void pack(const PackRequest& request, Console& console);

/// Prints the target-directory spec, the subsystem and where the payload lies in a packed
/// executable, how its entry index stands, and what it shows of itself (icons, version
/// strings, execution level), then one line per entry: size in bytes, stored checksum, name;
/// then the longest name and its length, which decide how deep the tree unpacks.
void list(const std::filesystem::path& file, Console& console);

/// Decodes every entry and checks it as the launcher would meet it: checksums, names,
/// a Windows program first, and an entry index that agrees with the payload when the
/// executable carries one. Prints each problem; returns false when there was one.
bool verify(const std::filesystem::path& file, Console& console);

/// Writes every entry below `directory`, refusing, before anything of it is written, a
/// name that the launcher would refuse. Returns false when a checksum did not match.
bool extract(const std::filesystem::path& file, const std::filesystem::path& directory, Console& console);

}  // namespace onefile
