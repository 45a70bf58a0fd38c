#include "unpacking/metadata_check.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "format/byte_order.h"
#include "format/entry_index.h"
#include "format/file_record.h"
#include "format/fnv1a.h"
#include "format/payload_format.h"
#include "base/bounded_copy.h"
#include "base/process_state.h"
#include "base/system_time.h"
#include "unpacking/warm_check.h"

namespace onefile {
namespace {

// The index this start keeps a record for; null when none is to be written.
const unsigned char* record_index;
uint32_t entry_count;
// The system time at which this start began its checks, written into its record.
uint64_t checks_began;
bool renewal_due;
uint32_t settled[kIndexedEntryLimit / 32];

// Each entry's place in the index, and its file as the last listing showed it.
const unsigned char** entry_at;
RecordedFile* listed;
// Entry numbers plus one by the hash of their names, and the same for one entry of each
// folder that holds an entry: open addressing, twice as many slots as entries.
uint32_t* name_slots;
uint32_t* folder_slots;
size_t slot_mask;

alignas(8) unsigned char listing[64 * 1024];
wchar_t folder_path[kPathBufferUnits];
wchar_t listed_name[kNameBufferUnits];

size_t name_units(uint32_t number) { return read_le16(entry_at[number]); }
wchar_t name_unit(uint32_t number, size_t i) { return static_cast<wchar_t>(read_le16(entry_at[number] + 2 + 2 * i)); }
uint64_t entry_size(uint32_t number) { return read_le64(entry_at[number] + 2 + 2 * name_units(number)); }

// The units of the entry's folder: up to its last "\", 0 for the target directory itself.
size_t folder_units(uint32_t number) {
  for (size_t i = name_units(number); i > 0; --i) {
    if (name_unit(number, i - 1) == L'\\') return i - 1;
  }
  return 0;
}

// True when entry `number`'s name starts with the `units` units that `unit_at(i)` gives.
template <typename UnitAt>
bool name_starts_with(uint32_t number, UnitAt unit_at, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    if (name_unit(number, i) != unit_at(i)) return false;
  }
  return true;
}

// The slot where the search for the `units` units that `unit_at(i)` gives starts.
template <typename UnitAt>
size_t first_slot(UnitAt unit_at, size_t units) {
  uint64_t hash = kFnv1a64OffsetBasis;
  for (size_t i = 0; i < units; ++i) hash = fnv1a64_feed(hash, unit_at(i));
  return static_cast<size_t>(hash) & slot_mask;
}

// Places every entry by its name, and the first entry of each folder by the folder's.
void place_entries() {
  for (uint32_t number = 0; number < entry_count; ++number) {
    auto unit_at = [number](size_t i) { return name_unit(number, i); };
    size_t slot = first_slot(unit_at, name_units(number));
    while (name_slots[slot] != 0) slot = (slot + 1) & slot_mask;
    name_slots[slot] = number + 1;

    size_t units = folder_units(number);
    for (slot = first_slot(unit_at, units);; slot = (slot + 1) & slot_mask) {
      uint32_t held = folder_slots[slot];
      if (held == 0) {
        folder_slots[slot] = number + 1;
        break;
      }
      if (folder_units(held - 1) == units && name_starts_with(held - 1, unit_at, units)) break;
    }
  }
}

// The entry of this name, or entry_count when none has it.
uint32_t entry_named(const wchar_t* name, size_t units) {
  auto unit_at = [name](size_t i) { return name[i]; };
  for (size_t slot = first_slot(unit_at, units);; slot = (slot + 1) & slot_mask) {
    uint32_t held = name_slots[slot];
    if (held == 0) return entry_count;
    if (name_units(held - 1) == units && name_starts_with(held - 1, unit_at, units)) return held - 1;
  }
}

// Notes what one listed file of the folder whose `units` units of name the entry
// `folder_entry` starts with shows of the entry it is, if any.
void note_listed_file(const FILE_ID_BOTH_DIR_INFO& file, uint32_t folder_entry, size_t units) {
  if ((file.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return;
  size_t file_units = file.FileNameLength / sizeof(wchar_t);
  size_t length = units == 0 ? file_units : units + 1 + file_units;
  if (length >= kNameBufferUnits) return;
  for (size_t i = 0; i < units; ++i) listed_name[i] = name_unit(folder_entry, i);
  if (units != 0) listed_name[units] = L'\\';
  wmemcpy(listed_name + length - file_units, file.FileName, file_units);
  uint32_t number = entry_named(listed_name, length);
  if (number == entry_count) return;
  listed[number] = RecordedFile{static_cast<uint64_t>(file.FileId.QuadPart), static_cast<uint64_t>(file.EndOfFile.QuadPart),
                                static_cast<uint64_t>(file.LastWriteTime.QuadPart)};
}

// Lists the folder of entry `folder_entry` in a few calls, each filling `listing` with
// as many files as it holds. A folder that cannot be opened or listed shows no file.
void list_folder(uint32_t folder_entry) {
  size_t units = folder_units(folder_entry);
  WideBuffer path = empty_buffer(folder_path, kPathBufferUnits);
  bounded_append(path, target_directory);
  if (path.length + 1 + units >= kPathBufferUnits) return;
  if (units != 0) bounded_append(path, L'\\');
  for (size_t i = 0; i < units; ++i) bounded_append(path, name_unit(folder_entry, i));
  HANDLE folder = CreateFileW(folder_path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return;
  for (FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
       GetFileInformationByHandleEx(folder, kind, listing, sizeof listing); kind = FileIdBothDirectoryInfo) {
    for (size_t at = 0;;) {
      const auto& file = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(listing + at);
      note_listed_file(file, folder_entry, units);
      if (file.NextEntryOffset == 0) break;
      at += file.NextEntryOffset;
    }
  }
  CloseHandle(folder);
}

// Lists every folder that holds an entry, each once.
void list_folders() {
  for (uint32_t number = 0; number < entry_count; ++number) listed[number] = RecordedFile{0, 0, kUnknownWriteTime};
  for (size_t slot = 0; slot <= slot_mask; ++slot) {
    if (folder_slots[slot] != 0) list_folder(folder_slots[slot] - 1);
  }
}

void free_tables() {
  free(entry_at);
  free(listed);
  free(name_slots);
  free(folder_slots);
  entry_at = nullptr;
  listed = nullptr;
  name_slots = nullptr;
  folder_slots = nullptr;
}

// The tables for the index's entries; false when memory for them is wanting.
bool make_tables(const unsigned char* index) {
  entry_count = entry_index_count(index);
  size_t slots = 2;
  while (slots < 2 * size_t{entry_count}) slots *= 2;
  slot_mask = slots - 1;
  entry_at = static_cast<const unsigned char**>(malloc((entry_count + size_t{1}) * sizeof *entry_at));
  listed = static_cast<RecordedFile*>(malloc((entry_count + size_t{1}) * sizeof *listed));
  name_slots = static_cast<uint32_t*>(calloc(slots, sizeof *name_slots));
  folder_slots = static_cast<uint32_t*>(calloc(slots, sizeof *folder_slots));
  if (entry_at == nullptr || listed == nullptr || name_slots == nullptr || folder_slots == nullptr) {
    free_tables();
    return false;
  }
  IndexCursor cursor = first_index_entry(index);
  for (uint32_t number = 0; number < entry_count; ++number) {
    entry_at[number] = cursor.at;
    IndexEntry entry;
    next_index_entry(cursor, entry);
  }
  place_entries();
  return true;
}

// The path of the record, or of the record being written, in the path buffer `path`.
void record_path(wchar_t* path, const wchar_t* name) {
  WideBuffer buffer = empty_buffer(path, kPathBufferUnits);
  bounded_append(buffer, target_directory);
  bounded_append(buffer, L'\\');
  bounded_append(buffer, name);
}

// The record's bytes, malloc'd, when the file holds as many as a record of the index's
// entries has, with its own last-write time; null otherwise. Its size and time come from
// GetFileSizeEx and GetFileTime: GetFileInformationByHandle, which asks for the volume's
// serial number besides, took 1 to 3 ms under Wine.
unsigned char* read_record(uint64_t& written_at) {
  wchar_t path[kPathBufferUnits];
  record_path(path, kFileRecordName);
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  size_t bytes = file_record_bytes(entry_count);
  LARGE_INTEGER size;
  FILETIME written;
  unsigned char* record = nullptr;
  if (bytes <= MAXDWORD && GetFileSizeEx(file, &size) && static_cast<uint64_t>(size.QuadPart) == bytes &&
      GetFileTime(file, nullptr, nullptr, &written)) {
    record = static_cast<unsigned char*>(malloc(bytes));
    DWORD got = 0;
    if (record != nullptr && (!ReadFile(file, record, static_cast<DWORD>(bytes), &got, nullptr) || got != bytes)) {
      free(record);
      record = nullptr;
    }
    written_at = ticks_of(written);
  }
  CloseHandle(file);
  return record;
}

bool file_unchanged(const RecordedFile& recorded, const RecordedFile& seen, uint64_t size, uint64_t racy_from) {
  return recorded.last_write < racy_from && recorded.id == seen.id && recorded.size == seen.size &&
         recorded.last_write == seen.last_write && recorded.size == size;
}

}  // namespace

bool settle_unchanged_files(const unsigned char* index) {
  checks_began = system_time_now();
  renewal_due = true;
  record_index = make_tables(index) ? index : nullptr;
  if (record_index == nullptr) return false;
  memset(settled, 0, (entry_count + size_t{31}) / 32 * sizeof settled[0]);

  uint64_t written_at = 0;
  unsigned char* record = read_record(written_at);
  if (!file_record_valid(record, file_record_bytes(entry_count), entry_index_payload_hash(index), entry_count)) {
    free(record);
    return false;
  }
  list_folders();
  uint64_t reference = written_at < file_record_checked_from(record) ? written_at : file_record_checked_from(record);
  uint64_t racy_from = reference > kRacyTicks ? reference - kRacyTicks : 0;
  bool all_settled = true;
  for (uint32_t number = 0; number < entry_count; ++number) {
    if (file_unchanged(recorded_file(record, number), listed[number], entry_size(number), racy_from)) {
      settled[number / 32] |= uint32_t{1} << (number % 32);
    } else {
      all_settled = false;
    }
  }
  free(record);
  renewal_due = !all_settled;
  return true;
}

bool settled_by_metadata(uint32_t number) { return (settled[number / 32] >> (number % 32)) & 1; }

void drop_file_record() {
  if (record_index != nullptr) memset(settled, 0, (entry_count + size_t{31}) / 32 * sizeof settled[0]);
  record_index = nullptr;
  free_tables();
}

void renew_file_record() {
  if (record_index == nullptr || !renewal_due) {
    drop_file_record();
    return;
  }
  list_folders();
  // A file of another size than its entry's changed after this start checked it.
  for (uint32_t number = 0; number < entry_count; ++number) {
    if (listed[number].size != entry_size(number)) listed[number].last_write = kUnknownWriteTime;
  }
  size_t bytes = file_record_bytes(entry_count);
  unsigned char* record = bytes <= MAXDWORD ? static_cast<unsigned char*>(malloc(bytes)) : nullptr;
  if (record != nullptr) {
    write_file_record(record, entry_index_payload_hash(record_index), entry_count, checks_began, listed);
    wchar_t writing[kPathBufferUnits], path[kPathBufferUnits];
    record_path(writing, kFileRecordWritingName);
    record_path(path, kFileRecordName);
    HANDLE file = CreateFileW(writing, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      bool whole = WriteFile(file, record, static_cast<DWORD>(bytes), &written, nullptr) && written == bytes;
      CloseHandle(file);
      if (!whole || !MoveFileExW(writing, path, MOVEFILE_REPLACE_EXISTING)) DeleteFileW(writing);
    }
    free(record);
  }
  drop_file_record();
}

}  // namespace onefile
