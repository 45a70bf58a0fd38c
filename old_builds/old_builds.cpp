#include "old_builds/old_builds.h"

#include <cwchar>

#include "base/bounded_copy.h"
#include "base/folder_locks.h"
#include "base/process_state.h"
#include "base/system_time.h"
#include "base/worker_pool.h"
#include "old_builds/build_names.h"
#include "folder_security/directory_security.h"
#include "old_builds/folder_entries.h"
#include "old_builds/tree_removal.h"
#include "old_builds/use_mark.h"

namespace onefile {
namespace {

constexpr ULONGLONG kTicksPerDay = 24ULL * 60 * 60 * 10000000;  // FILETIME counts 100 ns

int keep_days;
// This run's own build folder: PARENT\NAME-ID, taken apart.
BuildFolderName this_build;
// PARENT, and PARENT\NAME.swept, made on the main thread before the background thread
// starts; the background thread's listing of PARENT, and for each build it removes, the
// folder's path (which names its unpack lock and use mark) and its tombstone's name.
wchar_t parent_path[kPathBufferUnits];
wchar_t stamp_path[kPathBufferUnits];
FolderListing parent_listing;
wchar_t folder_path[kPathBufferUnits];
wchar_t tombstone_name[kEntryNameUnits];
// Set once the background thread has begun to go through PARENT.
volatile LONG sweep_begun;

// A time in the future counts as neither recent nor old: a clock put back must not make
// every folder look unused.
bool within_a_day(const FILETIME& written, ULONGLONG now) {
  ULONGLONG at = ticks_of(written);
  return at <= now && now - at < kTicksPerDay;
}

bool unused_for_keep_period(ULONGLONG at, ULONGLONG now) {
  return at <= now && now - at >= static_cast<ULONGLONG>(keep_days) * kTicksPerDay;
}

void set_last_write(const wchar_t* path, DWORD disposition, DWORD flags, ULONGLONG now) {
  // The item itself, never where a link in its place leads.
  HANDLE item = CreateFileW(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            disposition, flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (item == INVALID_HANDLE_VALUE) return;
  FILETIME time{static_cast<DWORD>(now), static_cast<DWORD>(now >> 32)};
  SetFileTime(item, nullptr, nullptr, &time);
  CloseHandle(item);
}

bool written_within_a_day(const wchar_t* path, ULONGLONG now) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExW(path, GetFileExInfoStandard, &data) && within_a_day(data.ftLastWriteTime, now);
}

// The warm path records its start too: a folder in use must never look unused.
void record_start(ULONGLONG now) {
  if (!written_within_a_day(target_directory, now)) {
    set_last_write(target_directory, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, now);
  }
}

void set_folder_path(wchar_t* path, const wchar_t* name, const wchar_t* suffix) {
  WideBuffer text = empty_buffer(path, kPathBufferUnits);
  bounded_append(text, target_directory, this_build.parent_units);
  bounded_append(text, L'\\');
  bounded_append(text, name);
  bounded_append(text, suffix);
}

bool fits_beside_parent(const wchar_t* name, const wchar_t* suffix) {
  return this_build.parent_units + 1 + wcslen(name) + wcslen(suffix) < kPathBufferUnits;
}

// The build folder the listing of PARENT is at.
void remove_build(ULONGLONG now) {
  const wchar_t* name = parent_listing.name;
  if (!fits_beside_parent(name, kTombstoneSuffix)) return;
  set_folder_path(folder_path, name, L"");
  WideBuffer tombstone = empty_buffer(tombstone_name, kEntryNameUnits);
  bounded_append(tombstone, name);
  bounded_append(tombstone, kTombstoneSuffix);
  // Not while a launcher of that build checks or writes it.
  if (!lock_folder(folder_path, LockRole::kUnpack, true, 0)) return;
  bool renamed = false;
  if (claim_unused_folder(folder_path)) {
    // Again with the lock and the mark held: a launcher of that build may have started
    // since PARENT was listed, and this reads the time without touching it. The folder
    // whose time and security are read is the one renamed.
    HANDLE folder = open_listed_entry(parent_listing);
    if (folder != nullptr) {
      DWORD attributes;
      ULONGLONG written;
      renamed = read_item_basics(folder, attributes, written) && unused_for_keep_period(written, now) &&
                is_private_folder(folder) && rename_folder(folder, parent_listing.folder, tombstone_name);
      CloseHandle(folder);
    }
    release_claim(folder_path);
  }
  unlock_folder(folder_path, LockRole::kUnpack);
  if (!renamed) return;
  // Checked once more by the removal, through the handle it lists and deletes it through.
  HANDLE removable = open_entry(parent_listing, tombstone_name, wcslen(tombstone_name), true);
  if (removable != nullptr) remove_folder_tree(removable);
}

void remove_old_builds(HANDLE parent, ULONGLONG now) {
  const wchar_t* app = target_directory + this_build.parent_units + 1;
  if (!start_listing(parent_listing, parent)) return;
  while (next_entry(parent_listing)) {
    // Folders only, never a link in a folder's place; the names are checked whole.
    DWORD attributes = parent_listing.attributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
    const wchar_t* name = parent_listing.name;
    if (is_tombstone_of(name, app, this_build.name_units)) {
      // One this run did not make is looked at as closely as a build's folder: the removal
      // checks it first.
      HANDLE tombstone = open_listed_entry(parent_listing);
      if (tombstone != nullptr) remove_folder_tree(tombstone);
    } else if (is_build_of(name, app, this_build.name_units) && wcscmp(name, app) != 0 &&
               unused_for_keep_period(parent_listing.last_write_ticks, now)) {
      remove_build(now);
    }
  }
}

// One launcher of the application at a time goes through PARENT, at most once a day (the
// stamp's last-write time), and only when no other account can add a folder there: in a
// PARENT that others may add to, a folder removed from under a starting launcher could be
// replaced by someone else's before that launcher makes it again. Without a lock file no
// use mark can be seen, so nothing is removed.
void sweep(ULONGLONG now) {
  if (!has_lock_file()) return;
  if (!lock_folder(stamp_path, LockRole::kSweepTurn, true, 0)) return;  // another launcher is at it
  if (!written_within_a_day(stamp_path, now)) {
    sweep_begun = 1;
    HANDLE parent = open_folder(parent_path);
    if (parent != nullptr) {
      if (is_private_folder(parent)) remove_old_builds(parent, now);
      CloseHandle(parent);
    }
    set_last_write(stamp_path, OPEN_ALWAYS, 0, now);
  }
  unlock_folder(stamp_path, LockRole::kSweepTurn);
}

void upkeep(size_t, void*) {
  ULONGLONG now = system_time_now();
  record_start(now);
  if (keep_days > 0) sweep(now);
}

}  // namespace

bool mark_build_in_use(int keep_unused_days) {
  if (keep_unused_days == kNoKeepPeriod || !parse_build_folder(target_directory, this_build)) return false;
  keep_days = keep_unused_days;
  hold_use_mark(target_directory);
  bounded_copy(parent_path, kPathBufferUnits, target_directory);
  parent_path[this_build.parent_units] = L'\0';
  WideBuffer stamp = empty_buffer(stamp_path, kPathBufferUnits);
  bounded_append(stamp, target_directory, this_build.parent_units + 1 + this_build.name_units);
  bounded_append(stamp, kSweepStampSuffix);
  return true;
}

// Most starts find nothing due, and starting a thread costs more than looking: under Wine
// on a loaded machine, about 12 ms until it has run against 0.06 ms for one time query.
void start_build_upkeep() {
  ULONGLONG now = system_time_now();
  bool record_due = !written_within_a_day(target_directory, now);
  bool pass_due = keep_days > 0 && !written_within_a_day(stamp_path, now);
  if (record_due || pass_due) start_background_work(upkeep, nullptr);
}

void finish_build_upkeep() {
  if (!wait_for_background_work(kRemovalWaitMs) && sweep_begun) set_last_write(stamp_path, OPEN_ALWAYS, 0, system_time_now());
}

}  // namespace onefile
