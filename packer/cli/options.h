// The command line of onefile-pack as CLI11 declares it: every option and subcommand with
// its help text and the checks CLI11 makes, bound to the values it fills.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "format/build_settings.h"
#include "packer/pe/subsystem.h"

namespace onefile {

/// The declared command line and, once `app` has parsed the arguments, what they said.
/// `app` holds references into the rest, so an Options stays where it was made.
struct Options {
  explicit Options(unsigned cores);

  CLI::App app;

  // Packing.
  std::string app_dir, main, output, payload_only, stub, target_spec, icon;
  int level = 0, window_log = 0, threads = 1, keep_unused_days = 0;
  SubsystemChoice subsystem = SubsystemChoice::follow_main;
  ErrorDialog error_dialog = ErrorDialog::kAuto;
  ReuseCheck reuse_check = ReuseCheck::kContent;
  bool no_identity = false;
  CLI::Option* spec_option = nullptr;  // those whose absence means a default
  CLI::Option* icon_option = nullptr;
  CLI::Option* window_option = nullptr;

  // Reading back: list, verify and extract.
  std::string packed, extract_dir;
  CLI::App* list_command = nullptr;
  CLI::App* verify_command = nullptr;
  CLI::App* extract_command = nullptr;

  bool quiet = false;
};

}  // namespace onefile
