#include "packer/cli/cli.h"

#include <zstd.h>

#include <map>

#include <CLI/CLI.hpp>

#include "packer/cli/commands.h"
#include "packer/pack_error.h"
#include "payload/payload_format.h"

namespace fs = std::filesystem;

namespace onefile {
namespace {

// Measured on 127 MiB of Windows DLLs and documents with 2 threads: level 3 gives 26.7
// MB in 2.3 s, level 9 20.6 MB in 3.5-4.7 s, level 12 20.0 MB in 6.3 s, level 19 16.5 MB
// in 84 s. Level 9 is within a few percent of the levels around it at a fraction of the
// time of the high ones; decoding, on every start of the launcher, is equally fast at
// every level. --level 19 suits a release build that can wait.
constexpr int kDefaultLevel = 9;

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

}  // namespace

int run_cli(const Invocation& invocation, std::ostream& out, std::ostream& err) {
  CLI::App app(
      "Packs an application folder into one Windows executable that unpacks and runs it.\n"
      "  onefile-pack APP_DIR --main REL\\PATH\\app.exe -o OUT.exe [options]\n"
      "  onefile-pack list|verify FILE\n"
      "  onefile-pack extract FILE DIR\n",
      "onefile-pack");
  app.set_version_flag("--version", std::string("onefile-pack ") + ONEFILE_VERSION + " (zstd " + ZSTD_versionString() + ")");
  app.require_subcommand(0, 1);
  // "/" starts paths, which Wine's packer is given too, not options.
  app.allow_windows_style_options(false);

  std::string app_dir, main, output, payload_only, stub, target_spec;
  int level = kDefaultLevel;
  int window_log = 0;
  int threads = static_cast<int>(invocation.cores);
  bool quiet = false;
  app.add_option("APP_DIR", app_dir, "The application folder: every file below it is packed");
  app.add_option("--main", main, "The program to start, relative to APP_DIR (\\ or / between parts)");
  CLI::Option* output_option = app.add_option("-o,--output", output, "The packed executable to write");
  CLI::Option* payload_option = app.add_option("--payload-only", payload_only,
                                               "Write only the payload, for a build that places it as resource 27 itself");
  output_option->excludes(payload_option);
  app.add_option("--stub", stub,
                 std::string("The launcher to carry the payload (default: onefile-launcher.exe beside onefile-pack, "
                             "else in ") + ONEFILE_STUB_FROM_PROGRAM_DIR + " from there)");
  CLI::Option* spec_option = app.add_option(
      "--target-spec", target_spec,
      "The folder the packed program unpacks into, with placeholders such as {TEMP}, {CACHE_DIR} or {PID} "
      "(default: a folder of this build's own below the one the stub names)");
  spec_option->excludes(payload_option);
  SubsystemChoice subsystem = SubsystemChoice::follow_main;
  const std::map<std::string, SubsystemChoice> subsystems = {{"console", SubsystemChoice::console},
                                                             {"windows", SubsystemChoice::windows}};
  app.add_option("--subsystem", subsystem,
                 "console or windows: what Windows and a terminal treat the packed program as (default: the main "
                 "program's)")
      ->transform(CLI::CheckedTransformer(subsystems))
      ->excludes(payload_option);
  std::string icon;
  bool no_identity = false;
  CLI::Option* icon_option = app.add_option(
      "--icon", icon, "An .ico file whose images are the packed program's icon (default: the main program's icons)");
  CLI::Option* no_identity_option = app.add_flag(
      "--no-identity", no_identity,
      "Copy neither the main program's icons nor its version information (the execution level still follows it)");
  icon_option->excludes(payload_option);
  no_identity_option->excludes(payload_option)->excludes(icon_option);
  app.add_option("--level", level, "zstd compression level")->check(CLI::Range(1, ZSTD_maxCLevel()))->capture_default_str();
  CLI::Option* window_option =
      app.add_option("--window-log", window_log,
                     "Largest zstd window as a power of two (default: the smallest that holds the whole payload, "
                     "at most 2^24 at levels 8 to 10 and 2^25 at the others)")
          ->check(CLI::Range(10, kMaxWindowLog));
  app.add_option("--threads", threads, "Compression threads (default: all cores); the output does not depend on it")
      ->check(CLI::Range(1, 200));
  app.add_flag("-q,--quiet", quiet, "Print nothing but errors");

  std::string packed, extract_dir;
  CLI::App* list_command = app.add_subcommand("list", "List the entries of a packed executable: size, checksum, name");
  list_command->add_option("FILE", packed, "A packed executable or a payload file")->required();
  CLI::App* verify_command = app.add_subcommand("verify", "Decode every entry and check its checksum");
  verify_command->add_option("FILE", packed, "A packed executable or a payload file")->required();
  CLI::App* extract_command = app.add_subcommand("extract", "Write every entry into a folder, as the launcher would");
  extract_command->add_option("FILE", packed, "A packed executable or a payload file")->required();
  extract_command->add_option("DIR", extract_dir, "The folder to write into")->required();
  for (CLI::App* command : {list_command, verify_command, extract_command}) {
    command->add_flag("-q,--quiet", quiet, "Print nothing but results and errors");
  }

  try {
    // CLI11 takes the arguments last one first.
    std::vector<std::string> arguments(invocation.arguments.rbegin(), invocation.arguments.rend());
    app.parse(arguments);
    if (app.get_subcommands().empty()) {
      if (app_dir.empty()) throw CLI::RequiredError("APP_DIR");
      if (main.empty()) throw CLI::RequiredError("--main");
      if (output.empty() && payload_only.empty()) throw CLI::RequiredError("-o,--output or --payload-only");
    }
  } catch (const CLI::ParseError& error) {
    return app.exit(error, out, err) == 0 ? kExitOk : kExitUsage;
  }

  Console console{out, err, quiet, invocation.error_is_terminal};
  try {
    if (list_command->parsed()) {
      list(utf8_path(packed), console);
      return kExitOk;
    }
    if (verify_command->parsed()) return verify(utf8_path(packed), console) ? kExitOk : kExitFailure;
    if (extract_command->parsed()) {
      return extract(utf8_path(packed), utf8_path(extract_dir), console) ? kExitOk : kExitFailure;
    }
    PackRequest request;
    request.app_dir = utf8_path(app_dir);
    request.main = main;
    request.payload_only = !payload_only.empty();
    request.output = utf8_path(request.payload_only ? payload_only : output);
    if (!request.payload_only) request.stub = stub.empty() ? default_stub(invocation.own_directory) : utf8_path(stub);
    if (spec_option->count() > 0) request.target_spec = target_spec;
    request.subsystem = subsystem;
    request.identity.copy_identity = !no_identity;
    if (icon_option->count() > 0) request.identity.icon_file = utf8_path(icon);
    request.level = level;
    if (window_option->count() > 0) request.window_log = window_log;
    request.threads = threads;
    pack(request, console);
    return kExitOk;
  } catch (const std::exception& failure) {
    err << "onefile-pack: error: " << failure.what() << "\n";
    return kExitFailure;
  }
}

}  // namespace onefile
