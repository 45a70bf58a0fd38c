#include "unpacking/warm_check.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "format/crc32_combine.h"
#include "format/entry_index.h"
#include "format/payload_format.h"
#include "base/process_state.h"
#include "base/worker_pool.h"
#include "unpacking/file_match.h"
#include "unpacking/metadata_check.h"

namespace onefile {
namespace {

const unsigned char* entry_index;
// Set for each entry whose file must be written; workers set bits of shared words.
LONG to_write[kIndexedEntryLimit / 32];

// A large file's state while workers check its ranges. Each range's CRC-32 is moved past
// the bytes after it and XORed in, so the ranges may end in any order; the worker that
// ends the last one compares the whole. Once one range finds the file missing, of another
// size or unreadable, the file is marked to write and no other range of it is read or,
// from then on, handed out: an index whose sizes are not yet known to be bound to the
// payload may name a file of any size.
struct RangedFile {
  volatile LONG64 ranges_left;
  volatile LONG crc;
  volatile LONG differs;
};
// A file holds its place here from its first range handed out to its last range checked.
// A place is taken only once no file's ranges are still being handed out, by a worker
// with no range under way: every file in place then has a range under way on one of the
// other workers, so one of kWorkerLimit places is always free.
RangedFile ranged_files[kWorkerLimit];

// One piece of the workers' work: a file checked whole, or one range of a large file.
struct Task {
  IndexEntry entry;
  uint32_t number;
  uint64_t offset;
  uint64_t bytes;
  RangedFile* ranged;  // null for a file checked whole
};

// The workers' one source of work: the next index entry and its number, and the large
// file whose ranges are being handed out, if any.
SRWLOCK next_lock = SRWLOCK_INIT;
IndexCursor next_entry;
uint32_t next_number;
RangedFile* splitting;
IndexEntry splitting_entry;
uint32_t splitting_number;
uint64_t next_range_offset;
size_t directory_units;

wchar_t worker_paths[kWorkerLimit][kPathBufferUnits];
unsigned char worker_blocks[kWorkerLimit][kFileReadBlockBytes];
// Each worker's handle on the large file of its last range, kept for its next range of
// the same file: a handle per worker, so that reads of one file run side by side (on
// Windows a handle opened for synchronous reads takes them one at a time).
HANDLE worker_files[kWorkerLimit];
uint32_t worker_file_numbers[kWorkerLimit];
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
// it; a small payload is checked on the main thread alone. At most one worker per task:
// the payload's hash, a file, or a range of a large file.
constexpr uint64_t kWorkPerWorker = uint64_t{32} << 20;
constexpr uint64_t kWorkPerFile = uint64_t{1} << 20;

uint64_t ranges_of(uint64_t size) { return size >= 2 * kRangeBytes ? size / kRangeBytes : 1; }

// The work of the files left to read, and of the payload's hash unless the binding is known.
size_t shares_of_work(bool binding_known) {
  uint64_t work = binding_known ? 0 : payload_bytes;
  uint64_t tasks = binding_known ? 0 : 1;
  IndexCursor cursor = first_index_entry(entry_index);
  IndexEntry entry;
  for (uint32_t number = 0; next_index_entry(cursor, entry); ++number) {
    if (settled_by_metadata(number)) continue;
    work += entry.size + kWorkPerFile;
    tasks += ranges_of(entry.size);
  }
  uint64_t shares = 1 + work / kWorkPerWorker;
  return static_cast<size_t>(shares < tasks ? shares : tasks);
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

void mark_to_write(uint32_t number) { InterlockedOr(&to_write[number / 32], LONG(1) << (number % 32)); }

// The entry's full path in the worker's path buffer; null when it would not fit, or when
// it lies below a folder the worker found missing.
const wchar_t* entry_path(size_t worker, const IndexEntry& entry) {
  wchar_t* path = worker_paths[worker];
  return indexed_path(entry, path) && !below(missing_folders[worker], path) ? path : nullptr;
}

bool found_in_place(size_t worker, FileFinding finding) {
  if (finding == FileFinding::kFolderMissing) remember_missing_folder(worker_paths[worker], missing_folders[worker]);
  return finding == FileFinding::kMatches;
}

bool file_in_place(size_t worker, const IndexEntry& entry) {
  const wchar_t* path = entry_path(worker, entry);
  return path != nullptr && found_in_place(worker, find_file(path, entry.size, entry.checksum, worker_blocks[worker]));
}

void close_worker_file(size_t worker) {
  if (worker_files[worker] != INVALID_HANDLE_VALUE) CloseHandle(worker_files[worker]);
  worker_files[worker] = INVALID_HANDLE_VALUE;
}

// The CRC-32 of the task's range, through the worker's handle on its file, opened (and
// its size checked) when the worker's last range was of another file.
bool range_read(size_t worker, const Task& task, uint32_t& crc) {
  if (worker_files[worker] == INVALID_HANDLE_VALUE || worker_file_numbers[worker] != task.number) {
    close_worker_file(worker);
    const wchar_t* path = entry_path(worker, task.entry);
    if (path == nullptr || !found_in_place(worker, open_file_of_size(path, task.entry.size, worker_files[worker]))) {
      return false;
    }
    worker_file_numbers[worker] = task.number;
  }
  return range_crc(worker_files[worker], task.offset, task.bytes, worker_blocks[worker], crc);
}

void check_range(size_t worker, const Task& task) {
  RangedFile& file = *task.ranged;
  uint32_t crc;
  if (file.differs == 0 && range_read(worker, task, crc)) {
    InterlockedXor(&file.crc, static_cast<LONG>(crc32_contribution(crc, task.entry.size - task.offset - task.bytes)));
  } else if (InterlockedExchange(&file.differs, 1) == 0) {
    mark_to_write(task.number);
  }
  if (InterlockedDecrement64(&file.ranges_left) > 0) return;
  if (file.differs == 0 && stored_checksum(static_cast<uint32_t>(file.crc)) != task.entry.checksum) {
    mark_to_write(task.number);
  }
}

// Hands out files whole, in index order, and a file of at least two ranges range by range
// before the next entry; false once every entry is handed out. An entry the metadata
// check settled is passed over. Called under next_lock.
bool take_task(Task& task) {
  if (splitting != nullptr && splitting->differs != 0) {
    // Every range still to hand out is a full one but the last, which takes the rest.
    uint64_t unread = (splitting_entry.size - next_range_offset) / kRangeBytes;
    InterlockedAdd64(&splitting->ranges_left, -static_cast<LONG64>(unread));
    splitting = nullptr;
  }
  if (splitting == nullptr) {
    do {
      if (!next_index_entry(next_entry, splitting_entry)) return false;
      splitting_number = next_number++;
    } while (settled_by_metadata(splitting_number));
    uint64_t ranges = ranges_of(splitting_entry.size);
    if (ranges == 1) {
      task = Task{splitting_entry, splitting_number, 0, splitting_entry.size, nullptr};
      return true;
    }
    splitting = ranged_files;
    while (splitting->ranges_left != 0) ++splitting;
    splitting->crc = 0;
    splitting->differs = 0;
    splitting->ranges_left = static_cast<LONG64>(ranges);
    next_range_offset = 0;
  }
  // The last range takes the rest, from one range's size to just under two.
  uint64_t rest = splitting_entry.size - next_range_offset;
  uint64_t bytes = rest >= 2 * kRangeBytes ? kRangeBytes : rest;
  task = Task{splitting_entry, splitting_number, next_range_offset, bytes, splitting};
  next_range_offset += bytes;
  if (next_range_offset == splitting_entry.size) splitting = nullptr;
  return true;
}

void check_entries(size_t worker, void*) {
  missing_folders[worker][0] = L'\0';
  worker_files[worker] = INVALID_HANDLE_VALUE;
  if (InterlockedExchange(&binding_taken, 1) == 0) bound = entry_index_bound(entry_index, payload, payload_bytes);
  for (;;) {
    Task task;
    AcquireSRWLockExclusive(&next_lock);
    bool more = take_task(task);
    ReleaseSRWLockExclusive(&next_lock);
    if (!more) break;
    if (task.ranged != nullptr) {
      check_range(worker, task);
    } else if (!file_in_place(worker, task.entry)) {
      mark_to_write(task.number);
    }
  }
  close_worker_file(worker);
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

bool files_in_place(ReuseCheck reuse_check) {
  directory_units = wcslen(target_directory);
  next_entry = first_index_entry(entry_index);
  next_number = 0;
  splitting = nullptr;
  uint32_t count = entry_index_count(entry_index);
  memset(to_write, 0, (count + 31) / 32 * sizeof to_write[0]);
  // A file record bound to the index vouches for the binding: its writer checked it.
  bool binding_known = reuse_check == ReuseCheck::kMetadata && settle_unchanged_files(entry_index);
  binding_taken = binding_known ? 1 : 0;
  bound = binding_known;
  run_workers(check_entries, nullptr, worker_count(shares_of_work(binding_known)));
  if (!bound) {
    drop_file_record();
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
