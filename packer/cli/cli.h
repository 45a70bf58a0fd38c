// The command line of onefile-pack: options, subcommands, help, and exit statuses.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace onefile {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailure = 2;

/// What the platform's entry point knows and the command line needs.
struct Invocation {
  std::vector<std::string> arguments;  // UTF-8, without the program name
  std::filesystem::path own_directory;  // onefile-pack's own folder, where the default stub is looked for
  bool error_is_terminal = false;
  unsigned cores = 1;
};

/// Runs one command; returns kExitOk, kExitUsage for a command-line mistake, or
/// kExitFailure after a failure, which `err` names.
int run_cli(const Invocation& invocation, std::ostream& out, std::ostream& err);

}  // namespace onefile
