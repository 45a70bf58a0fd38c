#include "packer/cli/cli.h"

#include "packer/cli/commands.h"
#include "packer/cli/options.h"
#include "packer/common/pack_error.h"

namespace fs = std::filesystem;

namespace onefile {
namespace {

fs::path utf8_path(const std::string& text) { return fs::u8path(text); }

constexpr char kStubFileName[] = "onefile-launcher.exe";

// The stub sits beside onefile-pack in a build tree and in the Windows zip, and in its
// data folder, reached from the program's folder, in an installed tree.
fs::path default_stub(const fs::path& own_directory) {
  fs::path beside = own_directory / kStubFileName;
  fs::path installed = (own_directory / fs::u8path(ONEFILE_STUB_FROM_PROGRAM_DIR) / kStubFileName).lexically_normal();
  std::error_code ignored;
  if (fs::exists(beside, ignored)) return beside;
  if (fs::exists(installed, ignored)) return installed;
  throw PackError("no stub: neither '" + beside.u8string() + "' nor '" + installed.u8string() +
                  "' exists; name one with --stub");
}

// Throws CLI::ParseError for a mistake, as CLI11 does for its own checks: a pack needs
// arguments that CLI11 cannot require, since the subcommands go without them.
void parse(Options& options, const std::vector<std::string>& arguments) {
  // CLI11 takes the arguments last one first.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  options.app.parse(reversed);
  if (!options.app.get_subcommands().empty()) return;
  if (options.app_dir.empty()) throw CLI::RequiredError("APP_DIR");
  if (options.main.empty()) throw CLI::RequiredError("--main");
  if (options.output.empty() && options.payload_only.empty()) throw CLI::RequiredError("-o,--output or --payload-only");
}

PackRequest pack_request(const Options& options, const fs::path& own_directory) {
  PackRequest request;
  request.app_dir = utf8_path(options.app_dir);
  request.main = options.main;
  request.payload_only = !options.payload_only.empty();
  request.output = utf8_path(request.payload_only ? options.payload_only : options.output);
  if (!request.payload_only) request.stub = options.stub.empty() ? default_stub(own_directory) : utf8_path(options.stub);
  if (options.spec_option->count() > 0) request.target_spec = options.target_spec;
  request.keep_unused_days = options.keep_unused_days;
  request.subsystem = options.subsystem;
  request.error_dialog = options.error_dialog;
  request.reuse_check = options.reuse_check;
  request.identity.copy_identity = !options.no_identity;
  if (options.icon_option->count() > 0) request.identity.icon_file = utf8_path(options.icon);
  request.level = options.level;
  if (options.window_option->count() > 0) request.window_log = options.window_log;
  request.threads = options.threads;
  return request;
}

// Runs the command the arguments named; returns its exit status.
int run_command(const Options& options, const fs::path& own_directory, Console& console) {
  if (options.list_command->parsed()) {
    list(utf8_path(options.packed), console);
    return kExitOk;
  }
  if (options.verify_command->parsed()) return verify(utf8_path(options.packed), console) ? kExitOk : kExitFailure;
  if (options.extract_command->parsed()) {
    return extract(utf8_path(options.packed), utf8_path(options.extract_dir), console) ? kExitOk : kExitFailure;
  }
  pack(pack_request(options, own_directory), console);
  return kExitOk;
}

}  // namespace

int run_cli(const Invocation& invocation, std::ostream& out, std::ostream& err) {
  Options options(invocation.cores);
  try {
    parse(options, invocation.arguments);
  } catch (const CLI::ParseError& error) {
    return options.app.exit(error, out, err) == 0 ? kExitOk : kExitUsage;
  }
  Console console{out, err, options.quiet, invocation.error_is_terminal};
  try {
    return run_command(options, invocation.own_directory, console);
  } catch (const std::exception& failure) {
    err << "onefile-pack: error: " << failure.what() << "\n";
    return kExitFailure;
  }
}

}  // namespace onefile
