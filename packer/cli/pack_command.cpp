#include <chrono>
#include <cstdio>
#include <fstream>

#include "packer/app_folder/app_folder.h"
#include "packer/common/whole_file.h"
#include "packer/cli/commands.h"
#include "packer/cli/progress.h"
#include "packer/common/shown_values.h"
#include "packer/common/file_access.h"
#include "packer/common/pack_error.h"
#include "packer/payload_writing/entry_index_writer.h"
#include "packer/payload_writing/payload_resource.h"
#include "packer/payload_writing/payload_writer.h"
#include "packer/pe/resource_writer.h"
#include "packer/pe/subsystem.h"
#include "packer/pe/target_spec_stamp.h"
#include "packer/target_folder/target_spec.h"
#include "packer/target_folder/unpacked_paths.h"
#include "packer/common/utf.h"
#include "format/ascii_case.h"
#include "format/file_record.h"
#include "format/payload_format.h"

namespace fs = std::filesystem;

namespace onefile {
namespace {

constexpr size_t kEmptyFoldersNamed = 5;

// Warnings are shown with --quiet too: they are no progress, and nothing else says it.
void warn_empty_folders(const AppFolder& folder, Console& console) {
  if (folder.empty_folders.empty()) return;
  std::string names;
  for (size_t i = 0; i < folder.empty_folders.size() && i < kEmptyFoldersNamed; ++i) {
    names += (i == 0 ? "" : ", ") + utf16_to_utf8(folder.empty_folders[i]);
  }
  if (folder.empty_folders.size() > kEmptyFoldersNamed) {
    names += " and " + std::to_string(folder.empty_folders.size() - kEmptyFoldersNamed) + " more";
  }
  console.err << "onefile-pack: warning: " << folder.empty_folders.size()
              << (folder.empty_folders.size() == 1 ? " empty folder" : " empty folders")
              << " cannot be carried and will not exist when the program runs: " << names << "\n";
}

void warn_deep_tree(const std::u16string& spec, const AppFolder& folder, const fs::path& output, Console& console) {
  LongestName longest;
  for (const AppFile& file : folder.files) longest.consider(file.name);
  std::u16string program_file = utf8_to_utf16(output.filename().u8string()).value_or(u"");
  if (auto warning = deep_tree_warning(typical_target(spec, program_file), longest)) {
    console.err << "onefile-pack: warning: " << *warning << "\n";
  }
}

// Writes through a neighbouring file and renames it, so that a failed pack never leaves
// a half-written output behind, and the output may be the stub itself.
template <typename Write>
void write_output(const fs::path& output, Write write) {
  fs::path partial = output;
  partial += ".partial";
  {
    const std::string named = named_file(partial);
    std::ofstream stream = open_for_writing(partial, named);
    try {
      write(stream);
      stream.close();
      check_stream(stream, "write", named);
    } catch (...) {
      stream.close();
      std::error_code ignored;
      fs::remove(partial, ignored);
      throw;
    }
  }
  std::error_code error;
  fs::rename(partial, output, error);
  if (error) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    throw PackError("cannot replace '" + output.u8string() + "': " + error.message());
  }
}

// The spec as UTF-16, refused before the long work starts when the launcher would go
// wrong with it.
std::u16string checked_target_spec(const std::u16string& spec) {
  if (auto problem = target_spec_problem(spec)) {
    throw PackError("the target spec '" + utf16_to_utf8(spec) + "': " + *problem);
  }
  return spec;
}

// The stub's record is known to be there; what can still fail is the spec's length.
void stamp(std::string& stub, const std::u16string& spec, const BuildSettings& settings) {
  with_context<PackError>("the target spec '" + utf16_to_utf8(spec) + "'",
                          [&] { stamp_target_spec(stub, spec, settings); });
}

// A launcher with the metadata reuse check keeps its file record in the build's folder
// under these names, where a file of the application of the same name would be lost.
void refuse_record_names(const AppFolder& folder) {
  for (const AppFile& file : folder.files) {
    for (const wchar_t* reserved : {kFileRecordName, kFileRecordWritingName}) {
      if (equals_ignoring_ascii_case(file.name.data(), file.name.size(), reserved)) {
        throw PackError("the application folder holds '" + utf16_to_utf8(file.name) +
                        "', the name under which --reuse-check metadata keeps its record of the files; rename it, "
                        "or pack with --reuse-check content");
      }
    }
  }
}

}  // namespace

void pack(const PackRequest& request, Console& console) {
  auto start = std::chrono::steady_clock::now();
  AppFolder folder = scan_app_folder(request.app_dir, request.main);
  warn_empty_folders(folder, console);

  std::string stub;
  OutputIdentity identity;
  BuildSettings settings;
  std::u16string stub_spec;
  std::optional<std::u16string> target_spec;
  if (request.target_spec) {
    std::optional<std::u16string> spec = utf8_to_utf16(*request.target_spec);
    if (!spec) throw PackError("the target spec is no valid UTF-8");
    target_spec = checked_target_spec(*spec);
  }
  if (!request.payload_only) {
    stub = read_whole_file(request.stub, "stub");
    identity = output_identity(request.identity, folder.files.front().source, stub, request.stub);
    settings.execution_level = identity.level;
    settings.error_dialog = request.error_dialog;
    settings.reuse_check = request.reuse_check;
    if (settings.reuse_check == ReuseCheck::kMetadata) refuse_record_names(folder);
    // Refuses a stub it cannot use before the long work starts.
    with_context<PackError>(named_file(request.stub, "stub"), [&] {
      check_takes_resources(stub, kPayloadResourceKey, entries_of(identity.resources));
      stub_spec = read_target_spec(stub);
    });
    // A folder the user chose is never the launcher's to remove, nor its neighbours.
    if (target_spec) stamp(stub, *target_spec, settings);
    if (target_spec && identity.level != ExecutionLevel::kAsInvoker && elevated_start_uses_user_folder(*target_spec)) {
      console.err << "onefile-pack: warning: the main program asks for " << execution_level_name(identity.level)
                  << ", and the target spec '" << utf16_to_utf8(*target_spec)
                  << "' unpacks where the user's unelevated programs can change the files that its elevated starts "
                     "run; the default target, or one on {TEMP}, unpacks elevated starts below the system's "
                     "temporary folder\n";
    }
    stamp_subsystem(stub, request.subsystem, folder.files.front().source);
  }

  PayloadSettings compression{request.level, request.window_log.value_or(default_window_log_limit(request.level)),
                              request.threads};
  WrittenPayload written;
  {
    ProgressLine progress(console.err, console.terminal && !console.quiet);
    written = write_payload(folder.files, compression, [&](const PayloadProgress& state) { progress.show(state); });
  }
  const std::string& payload = written.bytes;

  uint64_t output_bytes = payload.size();
  if (request.payload_only) {
    write_output(request.output, [&](std::ostream& out) { out.write(payload.data(), static_cast<std::streamsize>(payload.size())); });
  } else {
    // By default each build gets a folder of its own below the folder the stub names, and
    // its launcher removes the folders of the application's builds that nobody starts.
    if (!target_spec) {
      target_spec = checked_target_spec(default_target_spec(stub_spec, request.main, payload));
      settings.keep_unused_days = request.keep_unused_days;
      stamp(stub, *target_spec, settings);
    }
    warn_deep_tree(*target_spec, folder, request.output, console);
    // A payload file has nowhere to keep an index; a build that places it as resource 27
    // itself goes without, and its launcher finds the entries by decoding the payload.
    std::string index = entry_index_for(written.entries, payload);
    with_context<PackError>("packing into " + named_file(request.output), [&] {
      write_output(request.output, [&](std::ostream& out) {
        write_with_resources(stub, kPayloadResourceKey, payload, {{kEntryIndexResourceKey, index}}, entries_of(identity.resources), out);
      });
    });
    output_bytes = fs::file_size(request.output);
  }

  if (console.quiet) return;
  uint64_t input_bytes = 0;
  for (const AppFile& file : folder.files) input_bytes += file.size;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char ratio[64];
  std::snprintf(ratio, sizeof ratio, "%.1f%%", input_bytes == 0 ? 100.0 : 100.0 * output_bytes / input_bytes);
  char time[32];
  std::snprintf(time, sizeof time, "%.2f s", seconds);
  console.out << "onefile-pack: packed " << folder.files.size() << (folder.files.size() == 1 ? " file (" : " files (")
              << format_size(input_bytes) << ") into " << request.output.u8string() << " (" << format_size(output_bytes)
              << ", " << ratio << ") in " << time << "\n";
}

}  // namespace onefile
