/*
 * Builds the CLI11 parser in the constructor, binding each option to the member it fills, so that
 * parsing writes straight into the Options object. Words for enum values are translated through
 * maps, and excludes calls make CLI11 reject options that contradict each other. Some option and
 * subcommand pointers are kept because cli.cpp asks them afterwards what was given: count() for
 * options whose absence means a default, parsed() for the command to run.
 */
#include "packer/cli/options.h"

#include <zstd.h>

#include <map>

#include "format/payload_format.h"
#include "format/target_spec_record.h"
#include "packer/pe/target_spec_stamp.h"
#include "packer/target_folder/target_spec.h"

namespace onefile {
namespace {

// Level 9 is within a few percent of the levels around it in size, at a fraction of the
// high levels' time; decoding, on every start of the launcher, is equally fast at every
// level, so --level 19 suits a release build that can wait. The measurements are in
// docs/performance.md.
constexpr int kDefaultLevel = 9;

}  // namespace

// The values set here replace the zeros from the member declarations, and they must be in place
// before the body runs, since capture_default_str copies the current value into the help text.
Options::Options(unsigned cores)
    : app("Packs an application folder into one Windows executable that unpacks and runs it.\n"
          "  onefile-pack APP_DIR --main REL\\PATH\\app.exe -o OUT.exe [options]\n"
          "  onefile-pack list|verify FILE\n"
          "  onefile-pack extract FILE DIR\n",
          "onefile-pack"),
      level(kDefaultLevel),
      threads(static_cast<int>(cores)),
      keep_unused_days(kDefaultKeepUnusedDays) {
  // ZSTD_versionString reports the zstd library in use at run time. CLI11 ends parsing for this
  // flag with an exception whose exit code is 0, which run_cli turns into kExitOk.
  app.set_version_flag("--version", std::string("onefile-pack ") + ONEFILE_VERSION + " (zstd " + ZSTD_versionString() + ")");
  // No subcommand means packing, and two at once are refused. APP_DIR and --main are therefore not
  // marked required below; parse in cli.cpp checks for them once it knows that no subcommand was
  // given.
  app.require_subcommand(0, 1);
  // "/" starts paths, which Wine's packer is given too, not options.
  app.allow_windows_style_options(false);

  app.add_option("APP_DIR", app_dir, "The application folder: every file below it is packed");
  app.add_option("--main", main, "The program to start, relative to APP_DIR (\\ or / between parts)");
  CLI::Option* output_option = app.add_option("-o,--output", output, "The packed executable to write");
  CLI::Option* payload_option = app.add_option("--payload-only", payload_only,
                                               "Write only the payload, for a build that places it as resource 27 itself");
  // CLI11 records an exclusion on both options, so one call covers either order on the command
  // line.
  output_option->excludes(payload_option);
  app.add_option("--stub", stub,
                 std::string("The launcher to carry the payload (default: onefile-launcher.exe beside onefile-pack, "
                             "else in ") + ONEFILE_STUB_FROM_PROGRAM_DIR + " from there)");
  spec_option = app.add_option(
      "--target-spec", target_spec,
      "The folder the packed program unpacks into, with placeholders such as {TEMP}, {CACHE_DIR} or {PID} "
      "(default: a folder of this build's own below the one the stub names)");
  spec_option->excludes(payload_option);
  // Excluded beside --target-spec because pack copies this value into the build settings only when
  // it makes the default target itself.
  app.add_option("--keep-unused-days", keep_unused_days,
                 "With the default target: the packed program removes the folders of this application's other "
                 "builds that nobody started for this many days (0: never)")
      ->check(CLI::Range(0, kLongestKeepDays))
      ->capture_default_str()
      ->excludes(spec_option)
      ->excludes(payload_option);
  // follow_main has no word in this map: leaving the option out is how it is chosen, and the help
  // text describes that default in words.
  const std::map<std::string, SubsystemChoice> subsystems = {{"console", SubsystemChoice::console},
                                                             {"windows", SubsystemChoice::windows}};
  app.add_option("--subsystem", subsystem,
                 "console or windows: what Windows and a terminal treat the packed program as (default: the main "
                 "program's)")
      ->transform(CLI::CheckedTransformer(subsystems))
      ->excludes(payload_option);
  std::map<std::string, ErrorDialog> error_dialogs;
  // The accepted words come from error_dialog_name, so they follow any renaming there, but a new
  // enumerator is accepted only once it is added to this list.
  for (ErrorDialog dialog : {ErrorDialog::kAuto, ErrorDialog::kNever}) error_dialogs[std::string(error_dialog_name(dialog))] = dialog;
  // default_str changes the help text only. The value used when the option is absent is the
  // initialiser in options.h, so the two must be changed together.
  app.add_option("--error-dialog", error_dialog,
                 "auto or never: whether the packed program shows a message box when it fails to start and its "
                 "message would reach nobody (no console or standard handles, as from Explorer)")
      ->transform(CLI::CheckedTransformer(error_dialogs))
      ->default_str(std::string(error_dialog_name(ErrorDialog::kAuto)))
      ->excludes(payload_option);
  std::map<std::string, ReuseCheck> reuse_checks;
  for (ReuseCheck check : {ReuseCheck::kContent, ReuseCheck::kMetadata}) reuse_checks[std::string(reuse_check_name(check))] = check;
  // As with --error-dialog, the default shown here and the initialiser in options.h must agree.
  // Choosing metadata also makes pack refuse a folder that holds a file under one of the record's
  // reserved names.
  app.add_option("--reuse-check", reuse_check,
                 "content or metadata: how a later start finds a file already in place. content reads every file "
                 "and compares its CRC-32, on every start. metadata reuses a file whose file ID, size and "
                 "last-write time are those it had when a start last wrote or read it, and reads only the others: "
                 "far faster for thousands of files, but blind to a change that keeps all three (a tool that "
                 "restores times, a disk that rots), which is why content is the default")
      ->transform(CLI::CheckedTransformer(reuse_checks))
      ->default_str(std::string(reuse_check_name(ReuseCheck::kContent)))
      ->excludes(payload_option);
  icon_option = app.add_option(
      "--icon", icon, "An .ico file whose images are the packed program's icon (default: the main program's icons)");
  CLI::Option* no_identity_option = app.add_flag(
      "--no-identity", no_identity,
      "Copy neither the main program's icons nor its version information (the execution level still follows it)");
  icon_option->excludes(payload_option);
  // With --payload-only no executable is written that could carry an icon or version information,
  // so both identity options are refused beside it, as they are beside each other.
  no_identity_option->excludes(payload_option)->excludes(icon_option);
  // The upper bound is whatever the zstd library in use supports. Level 0 is refused; zstd itself
  // would take it as a request for its own default level.
  app.add_option("--level", level, "zstd compression level")->check(CLI::Range(1, ZSTD_maxCLevel()))->capture_default_str();
  // The number is an exponent: 10 allows a window of 1 KiB, 20 one of 1 MiB. When the option is
  // absent, pack_request passes no value on and pack asks default_window_log_limit for the level's
  // cap, so the 0 held in window_log is never used as a size.
  window_option =
      app.add_option("--window-log", window_log,
                     "Largest zstd window as a power of two (default: the smallest that holds the whole entry "
                     "list, up to a cap that depends on the level; the README gives the caps, docs/performance.md their measurements)")
          ->check(CLI::Range(10, kMaxWindowLog));
  app.add_option("--threads", threads, "Compression threads (default: all cores); the output does not depend on it")
      ->check(CLI::Range(1, 200));
  app.add_flag("-q,--quiet", quiet, "Print nothing but warnings and errors");

  // The three subcommands share `packed` for their FILE, which works because at most one of them
  // can be given.
  list_command = app.add_subcommand(
      "list", "List the entries of a packed executable: size, checksum, name; then the longest name");
  list_command->add_option("FILE", packed, "A packed executable or a payload file")->required();
  verify_command = app.add_subcommand("verify", "Decode every entry and check its checksum");
  verify_command->add_option("FILE", packed, "A packed executable or a payload file")->required();
  extract_command = app.add_subcommand("extract", "Write every entry into a folder, as the launcher would");
  extract_command->add_option("FILE", packed, "A packed executable or a payload file")->required();
  extract_command->add_option("DIR", extract_dir, "The folder to write into")->required();
  // CLI11 does not hand a subcommand's unknown options up to the main parser unless told to, so
  // the flag is declared again on each one. That makes "list FILE -q" work, and both declarations
  // set the same `quiet`.
  for (CLI::App* command : {list_command, verify_command, extract_command}) {
    command->add_flag("-q,--quiet", quiet, "Print nothing but results and errors");
  }
}

}  // namespace onefile
