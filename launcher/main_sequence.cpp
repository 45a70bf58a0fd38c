#include "launcher/main_sequence.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "child/child_process.h"
#include "base/bounded_copy.h"
#include "base/error_box.h"
#include "base/folder_locks.h"
#include "base/messages.h"
#include "base/process_state.h"
#include "base/report.h"
#include "base/token.h"
#include "paths/environment.h"
#include "paths/path_spec.h"
#include "unpacking/decoder_state.h"
#include "unpacking/directories.h"
#include "unpacking/metadata_check.h"
#include "unpacking/payload_reader.h"
#include "unpacking/unpack.h"
#include "unpacking/warm_check.h"
#include "folder_security/directory_security.h"
#include "old_builds/old_builds.h"

namespace onefile {
namespace {

// Finds, loads and locks resource 27; a payload that is missing at any of these stages
// is left null here and reported by the magic test, after the earlier checks.
void locate_payload() {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(kPayloadResourceId), MAKEINTRESOURCEA(kPayloadResourceType));
  HGLOBAL loaded = found != nullptr ? LoadResource(nullptr, found) : nullptr;
  payload = loaded != nullptr ? static_cast<const unsigned char*>(LockResource(loaded)) : nullptr;
  payload_bytes = found != nullptr ? SizeofResource(nullptr, found) : 0;
  payload_cursor = payload;
}

// MORVIK_ONEFILE_NO_ERROR_DIALOG=1 turns the error box off for this start.
bool error_box_turned_off() {
  wchar_t* value = read_env(kNoErrorDialogVariable);
  bool off = value != nullptr && wcscmp(value, L"1") == 0;
  free(value);
  return off;
}

bool has_magic() {
  return payload != nullptr && payload_bytes >= kPayloadMagicBytes &&
         memcmp(payload, kPayloadMagic, kPayloadMagicBytes) == 0;
}

// The target's parent folder, which holds the lock file of the launchers that share the
// target (base/folder_locks.h); a drive root is its own parent.
wchar_t lock_parent[kPathBufferUnits];
wchar_t lock_file_path[kPathBufferUnits];

// Opens the lock file, after the check has accepted the folders it lies in. A first start
// makes the parent as unpacking makes folders, and a warm start finds it.
void open_target_locks() {
  DWORD length = GetFullPathNameW(target_directory, kPathBufferUnits, lock_parent, nullptr);
  if (length == 0 || length >= kPathBufferUnits) report_open_error(target_directory);
  while (length > 0 && lock_parent[length - 1] == L'\\') lock_parent[--length] = L'\0';
  wchar_t* last_separator = wcsrchr(lock_parent, L'\\');
  bool below_root = last_separator != nullptr && last_separator > lock_parent && last_separator[-1] != L'\\' &&
                    last_separator[-1] != L':';
  if (last_separator != nullptr) last_separator[below_root ? 0 : 1] = L'\0';
  if (GetFileAttributesW(lock_parent) == INVALID_FILE_ATTRIBUTES) {
    WideBuffer path = empty_buffer(lock_file_path, kPathBufferUnits);
    bounded_append(path, lock_parent);
    bounded_append(path, L'\\');
    bounded_append(path, kLockFileName);
    if (!create_parent_directories(lock_file_path)) report_open_error(lock_parent);
  }
  open_lock_file(lock_parent, lock_file_security());
}

void start_decoding() {
  decode_buffer = static_cast<unsigned char*>(malloc(kDecodeBufferBytes));
  if (decode_buffer == nullptr) report_error(kAllocationError);
  decoder = ZSTD_createDStream();
  if (decoder == nullptr) report_error(kAllocationError);
  start_payload_reader();
}

}  // namespace

// A program that asks for elevation and got it. One that runs elevated without asking
// (started from an elevated console) keeps its user's folders, as its author chose no
// elevation; one that asks for the highest available level and runs as a standard user
// is no elevated launcher either.
bool is_elevated_launcher(const BuildSettings& settings) {
  return settings.execution_level != ExecutionLevel::kAsInvoker && token_is_elevated();
}

int run_launcher(const wchar_t* target_spec, const BuildSettings& settings, size_t writers) {
  // Before anything can report.
  set_error_box_allowed(settings.error_dialog == ErrorDialog::kAuto && !error_box_turned_off());
  runtime_argv = __wargv;
  elevated_launcher = is_elevated_launcher(settings);
  bool expanded = expand_path_spec(target_directory, target_spec, kPathBufferUnits);
  locate_payload();
  if (!expanded) report_spec_error(target_spec);
  if (!SetConsoleCtrlHandler(console_ctrl_handler, TRUE)) report_error(kRegisterHandlerError);
  if (!has_magic()) report_error(kMissingHeaderError);
  payload_cursor += kPayloadMagicBytes;
  // With a usable entry index the decoder waits until a file turns out to need it.
  bool indexed = find_entry_index();
  if (!indexed) start_decoding();

  // Before anything in the target is read or written: a folder that another account
  // could write into, replace or rename is never used.
  check_target_directory();
  open_target_locks();
  // Before the folder is read: from here until the launcher ends, its child's run
  // included, no launcher of another build of the application removes it.
  bool build_folder = mark_build_in_use(settings.keep_unused_days);
  // Launchers of this app that start together take turns, so none rewrites a file that
  // another has written and whose child may already be using it. A lock that a launcher
  // left when it ended is released by the system; the reuse check repairs what it left.
  lock_folder(target_directory, LockRole::kUnpack, true, INFINITE);
  if (!indexed || !files_in_place(settings.reuse_check)) {
    if (indexed) start_decoding();
    unpack_payload(writers != kUnpackWritersByFiles ? writers : writers_for_files_to_write());
  }
  // The metadata check needs the index; without one every file is read as for any build.
  if (indexed && settings.reuse_check == ReuseCheck::kMetadata) renew_file_record();
  unlock_folder(target_directory, LockRole::kUnpack);

  // Nothing of the decoder is held while the child runs.
  ZSTD_freeDStream(decoder);
  decoder = nullptr;
  free(decode_buffer);
  decode_buffer = nullptr;

  // The upkeep of the build folders waits until the child runs, and is not waited for
  // beyond a short bound once it has ended.
  DWORD exit_code = launch_child(build_folder ? start_build_upkeep : nullptr);
  if (build_folder) finish_build_upkeep();
  return static_cast<int>(exit_code);
}

}  // namespace onefile
