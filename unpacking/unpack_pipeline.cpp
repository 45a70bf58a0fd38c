#include "unpacking/unpack_pipeline.h"

#include <windows.h>

#include "base/report.h"
#include "format/ascii_case.h"
#include "format/fnv1a.h"

namespace onefile {
namespace {

constexpr uint64_t kNoJob = ~uint64_t{0};

// Which side of the pipeline the calling thread is on, for its turn to fail.
enum class Role { kNone, kDecoder, kWriter };
thread_local Role role = Role::kNone;
thread_local uint64_t writing_job;

// One lock over all of the state below. Writers wait on `published` for jobs and blocks;
// the decoding thread waits on `room` for free places, and on `progress` for a path still
// being written, as a failing thread waits there for the jobs before it.
SRWLOCK pipeline_lock = SRWLOCK_INIT;
CONDITION_VARIABLE published = CONDITION_VARIABLE_INIT;
CONDITION_VARIABLE room = CONDITION_VARIABLE_INIT;
CONDITION_VARIABLE progress = CONDITION_VARIABLE_INIT;
size_t progress_waiters;

WriteJob jobs[kPipelineJobs];
bool job_done[kPipelineJobs];
unsigned char blocks[kPipelineBlocks][kWriteChunkBytes];
bool block_full[kPipelineBlocks];

uint64_t jobs_published;
uint64_t jobs_taken;
uint64_t jobs_done;  // every job below this number is done
uint64_t blocks_published;
size_t full_blocks;
// The decoding thread, once it finds a ring full, sleeps until half of each ring is free,
// and writers wake it only then: once per half ring instead of once per file. Each wake
// is a switch of threads on processors that the writers and, under Wine, the file
// system's server keep busy.
bool decoder_sleeps;
bool input_ended;           // the end marker was read
bool input_stopped;         // the decoding thread met a failure: nothing more comes
uint64_t first_failed_job;  // the earliest job whose writer failed, or kNoJob

void lock() { AcquireSRWLockExclusive(&pipeline_lock); }
void unlock() { ReleaseSRWLockExclusive(&pipeline_lock); }
void wait_on(CONDITION_VARIABLE& condition) { SleepConditionVariableSRW(&condition, &pipeline_lock, INFINITE, 0); }

void await_progress() {
  ++progress_waiters;
  wait_on(progress);
  --progress_waiters;
}

// Windows finds one file under names that differ in the case of letters or in dots and
// blanks at the end of a component. The key leaves dots and blanks out and folds every
// unit outside ASCII to one value, so such names always share a key; names that merely
// share one cost a wait, nothing more. (Short 8.3 aliases are not looked for.)
uint64_t path_key(const wchar_t* path) {
  uint64_t key = kFnv1a64OffsetBasis;
  for (; *path != L'\0'; ++path) {
    if (*path == L'.' || *path == L' ') continue;
    key = fnv1a64_feed(key, *path < 0x80 ? ascii_upper(*path) : 0x80);
  }
  return key;
}

bool path_in_flight(uint64_t key) {
  for (uint64_t number = jobs_done; number < jobs_published; ++number) {
    if (!job_done[number % kPipelineJobs] && jobs[number % kPipelineJobs].path_key == key) return true;
  }
  return false;
}

// Once a writer has failed, every block of the jobs before its own is published already:
// the decoding thread only waits then, and the failure ends the run.
bool failure_pending() { return first_failed_job != kNoJob; }

bool half_of_each_ring_free() {
  return jobs_published - jobs_done <= kPipelineJobs / 2 && full_blocks <= kPipelineBlocks / 2 &&
         !block_full[blocks_published % kPipelineBlocks];
}

// Called with the lock held by a thread that found a ring full.
void await_room() {
  decoder_sleeps = true;
  while (!half_of_each_ring_free() || failure_pending()) wait_on(room);
  decoder_sleeps = false;
}

// Called with the lock held by a writer that freed a place: whether to wake the decoding thread.
bool decoder_may_go() { return decoder_sleeps && half_of_each_ring_free(); }

// The writers' wakes, made after unlocking, and only for threads that wait.
void wake_after(bool decoder, bool waiters) {
  if (decoder) WakeConditionVariable(&room);
  if (waiters) WakeAllConditionVariable(&progress);
}

}  // namespace

void start_pipeline() {
  jobs_published = jobs_taken = jobs_done = blocks_published = 0;
  full_blocks = 0;
  decoder_sleeps = false;
  for (bool& full : block_full) full = false;
  input_ended = input_stopped = false;
  first_failed_job = kNoJob;
  role = Role::kDecoder;
  set_failure_turn(&await_failure_turn);
}

void end_pipeline_input() {
  lock();
  input_ended = true;
  unlock();
  WakeAllConditionVariable(&published);
  role = Role::kNone;
}

void await_path_written(const wchar_t* path) {
  uint64_t key = path_key(path);
  lock();
  while (path_in_flight(key)) await_progress();
  unlock();
}

WriteJob& next_job() {
  lock();
  if (jobs_published >= jobs_done + kPipelineJobs || failure_pending()) await_room();
  unlock();
  return jobs[jobs_published % kPipelineJobs];
}

void publish_job() {
  WriteJob& job = jobs[jobs_published % kPipelineJobs];
  job.path_key = path_key(job.path);
  job.first_block = blocks_published;
  lock();
  job_done[jobs_published % kPipelineJobs] = false;
  ++jobs_published;
  unlock();
  // A job with content is taken when its first block comes, which wakes the writers.
  if (job.size == 0) WakeAllConditionVariable(&published);
}

unsigned char* next_block() {
  lock();
  if (block_full[blocks_published % kPipelineBlocks] || failure_pending()) await_room();
  unlock();
  return blocks[blocks_published % kPipelineBlocks];
}

void publish_block() {
  lock();
  block_full[blocks_published % kPipelineBlocks] = true;
  ++blocks_published;
  ++full_blocks;
  unlock();
  WakeAllConditionVariable(&published);
}

bool take_job(uint64_t& number, const WriteJob*& job) {
  lock();
  for (;;) {
    // After a failure, later jobs would only write files that the run cannot use.
    bool useful = !failure_pending() || jobs_taken < first_failed_job;
    if (useful && jobs_taken < jobs_published) break;
    if (!useful || input_ended || input_stopped) {
      unlock();
      return false;
    }
    wait_on(published);
  }
  number = jobs_taken++;
  unlock();
  job = &jobs[number % kPipelineJobs];
  role = Role::kWriter;
  writing_job = number;
  return true;
}

const unsigned char* wait_for_block(uint64_t number) {
  const unsigned char* block = nullptr;
  lock();
  for (;;) {
    if (first_failed_job < writing_job) break;
    if (number < blocks_published) {
      block = blocks[number % kPipelineBlocks];
      break;
    }
    if (input_stopped) break;
    wait_on(published);
  }
  unlock();
  return block;
}

void release_block(uint64_t number) {
  lock();
  block_full[number % kPipelineBlocks] = false;
  --full_blocks;
  bool decoder = decoder_may_go();
  unlock();
  wake_after(decoder, false);
}

void finish_job(uint64_t number) {
  lock();
  job_done[number % kPipelineJobs] = true;
  while (jobs_done < jobs_published && job_done[jobs_done % kPipelineJobs]) ++jobs_done;
  bool decoder = decoder_may_go(), waiters = progress_waiters > 0;
  unlock();
  wake_after(decoder, waiters);
}

void await_failure_turn() {
  if (role == Role::kNone) return;
  lock();
  uint64_t turn;
  if (role == Role::kDecoder) {
    // Jobs published before the failure still get every block they were given.
    input_stopped = true;
    turn = jobs_published;
  } else {
    if (writing_job < first_failed_job) first_failed_job = writing_job;
    turn = writing_job;
  }
  WakeAllConditionVariable(&published);
  WakeAllConditionVariable(&room);
  WakeAllConditionVariable(&progress);
  // A job before the turn that fails as well never gets done; its writer reports instead.
  while (jobs_done < turn) await_progress();
  unlock();
}

}  // namespace onefile
