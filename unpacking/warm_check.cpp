#include "unpacking/warm_check.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "format/entry_index.h"
#include "base/process_state.h"
#include "base/worker_pool.h"
#include "unpacking/file_match.h"

namespace onefile {
namespace {

const unsigned char* entry_index;
// Set for each entry whose file must be written; workers set bits of shared words.
LONG to_write[kIndexedEntryLimit / 32];

// The workers' one source of work: the next index entry and its number.
SRWLOCK next_lock = SRWLOCK_INIT;
IndexCursor next_entry;
uint32_t next_number;
size_t directory_units;

wchar_t worker_paths[kWorkerLimit][kPathBufferUnits];
unsigned char worker_blocks[kWorkerLimit][kFileReadBlockBytes];
// Each worker's last folder found missing. Entries come in name order, so the files of a
// folder come together, and on a first start every folder is missing: a file below such
// a folder is missing too, without the failed open that asking would cost (under Wine a
// scan of the folder above). Empty while none is known.
wchar_t missing_folders[kWorkerLimit][kPathBufferUnits];

// The index's binding to the payload is checked beside the files, by whichever worker
// takes it first: its hash reads every byte of the payload, and the files' checks only
// read the target directory, so nothing waits for it. An index found unbound once the
// workers are done is dropped as a whole.
LONG binding_taken;
bool bound;

// The unpack loop's place in the index.
IndexCursor verdict_entry;
uint32_t verdict_number;

wchar_t name_unit(const IndexEntry& entry, size_t i) {
  return static_cast<wchar_t>(entry.name[2 * i] | entry.name[2 * i + 1] << 8);
}

// The target directory, "\" and the entry's name, into a path buffer; false, with the
// buffer untouched, when that would not fit, so no bounded copy ever meets it here.
bool indexed_path(const IndexEntry& entry, wchar_t* path) {
  if (directory_units + 1 + entry.name_units >= kPathBufferUnits) return false;
  wmemcpy(path, target_directory, directory_units);
  path[directory_units] = L'\\';
  for (size_t i = 0; i < entry.name_units; ++i) path[directory_units + 1 + i] = name_unit(entry, i);
  path[directory_units + 1 + entry.name_units] = L'\0';
  return true;
}

// Under Wine a thread costs 3 to 5 ms to start and to join (on Windows a fraction of
// that), as much as reading and checksumming some 20 MiB or opening a dozen files: a
// second worker only pays for itself on twice that. So the work is counted in bytes, the
// payload's hash and every file's content and opening, and a worker added per share of
// it; a small payload is checked on the main thread alone. At most one worker per task.
constexpr uint64_t kWorkPerWorker = uint64_t{32} << 20;
constexpr uint64_t kWorkPerFile = uint64_t{1} << 20;

size_t shares_of_work(uint32_t count) {
  uint64_t work = payload_bytes + uint64_t{count} * kWorkPerFile;
  IndexCursor cursor = first_index_entry(entry_index);
  for (IndexEntry entry; next_index_entry(cursor, entry);) work += entry.size;
  uint64_t shares = 1 + work / kWorkPerWorker;
  return shares < uint64_t{count} + 1 ? static_cast<size_t>(shares) : size_t{count} + 1;
}

bool marked_to_write(uint32_t number) { return (to_write[number / 32] >> (number % 32)) & 1; }

bool below(const wchar_t* folder, const wchar_t* path) {
  size_t length = wcslen(folder);
  return length > 0 && wcsncmp(path, folder, length) == 0 && path[length] == L'\\';
}

// Remembers the folder that holds the file at `path`.
void remember_missing_folder(const wchar_t* path, wchar_t* folder) {
  size_t length = wcsrchr(path, L'\\') - path;
  wmemcpy(folder, path, length);
  folder[length] = L'\0';
}

bool file_in_place(size_t worker, const IndexEntry& entry) {
  wchar_t* path = worker_paths[worker];
  if (!indexed_path(entry, path) || below(missing_folders[worker], path)) return false;
  FileFinding finding = find_file(path, entry.size, entry.checksum, worker_blocks[worker]);
  if (finding == FileFinding::kFolderMissing) remember_missing_folder(path, missing_folders[worker]);
  return finding == FileFinding::kMatches;
}

void check_entries(size_t worker, void*) {
  missing_folders[worker][0] = L'\0';
  if (InterlockedExchange(&binding_taken, 1) == 0) bound = entry_index_bound(entry_index, payload, payload_bytes);
  for (;;) {
    IndexEntry entry;
    AcquireSRWLockExclusive(&next_lock);
    bool more = next_index_entry(next_entry, entry);
    uint32_t number = next_number++;
    ReleaseSRWLockExclusive(&next_lock);
    if (!more) return;
    if (!file_in_place(worker, entry)) InterlockedOr(&to_write[number / 32], LONG(1) << (number % 32));
  }
}

}  // namespace

bool find_entry_index() {
  entry_index = nullptr;
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(kEntryIndexResourceId), MAKEINTRESOURCEA(kPayloadResourceType));
  HGLOBAL loaded = found != nullptr ? LoadResource(nullptr, found) : nullptr;
  const unsigned char* index = loaded != nullptr ? static_cast<const unsigned char*>(LockResource(loaded)) : nullptr;
  // The size settles most replaced payloads at once; the hash is left to the warm check.
  if (index == nullptr || !entry_index_well_formed(index, SizeofResource(nullptr, found)) ||
      entry_index_payload_bytes(index) != payload_bytes || entry_index_count(index) > kIndexedEntryLimit) {
    return false;
  }
  entry_index = index;
  verdict_entry = first_index_entry(entry_index);
  verdict_number = 0;
  return true;
}

bool files_in_place() {
  directory_units = wcslen(target_directory);
  next_entry = first_index_entry(entry_index);
  next_number = 0;
  uint32_t count = entry_index_count(entry_index);
  memset(to_write, 0, (count + 31) / 32 * sizeof to_write[0]);
  binding_taken = 0;
  bound = false;
  run_workers(check_entries, nullptr, worker_count(shares_of_work(count)));
  if (!bound) {
    entry_index = nullptr;
    return false;
  }
  for (uint32_t number = 0; number < count; ++number) {
    if (marked_to_write(number)) return false;
  }
  // Every path fitted, the first entry's among them.
  IndexCursor first = first_index_entry(entry_index);
  IndexEntry entry;
  if (next_index_entry(first, entry)) indexed_path(entry, child_executable);
  return true;
}

size_t writers_for_files_to_write() {
  if (entry_index == nullptr) return 1;
  uint64_t files = 0, bytes = 0;
  IndexCursor cursor = first_index_entry(entry_index);
  IndexEntry entry;
  for (uint32_t number = 0; next_index_entry(cursor, entry); ++number) {
    if (!marked_to_write(number)) continue;
    ++files;
    bytes += entry.size;
  }
  return files >= kManySmallFiles && bytes / files < kSmallFileBytes ? 2 : 1;
}

IndexedVerdict next_entry_verdict(const wchar_t* name, uint64_t size, uint32_t checksum) {
  IndexEntry entry;
  if (entry_index == nullptr || !next_index_entry(verdict_entry, entry)) return IndexedVerdict::kUnchecked;
  uint32_t number = verdict_number++;
  if (entry.size != size || entry.checksum != checksum) return IndexedVerdict::kUnchecked;
  for (size_t i = 0; i < entry.name_units; ++i) {
    if (name[i] != name_unit(entry, i)) return IndexedVerdict::kUnchecked;
  }
  if (name[entry.name_units] != L'\0') return IndexedVerdict::kUnchecked;
  return marked_to_write(number) ? IndexedVerdict::kToWrite : IndexedVerdict::kInPlace;
}

}  // namespace onefile
