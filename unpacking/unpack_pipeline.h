// The hand-over between the decoding thread and the writer threads of a first start. The
// decoding thread publishes one write job per entry to write (its full path, size and
// checksum) and then the entry's content in blocks; writers take jobs in payload order and
// each writes its job's blocks. Blocks and jobs live in fixed rings reused all run long,
// so the bytes in flight stay bounded whatever the payload's size.
//
// Failures keep payload order: a thread that meets one waits, in every reporting
// operation (base/report.h, which this pipeline registers with), until every earlier job is done. A writer's failure thus
// waits for the writers before it, and one of them that fails too reports instead; a
// failure of the decoding thread (damaged data, a bad name, a directory it cannot use)
// waits until every job published before it has written all it was given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/path_spec_rules.h"
#include "unpacking/unpack.h"

namespace onefile {

/// At most this many blocks of kWriteChunkBytes are in flight: 1 MiB. Writing a block takes
/// less than decoding it; what the ring absorbs is a writer held up for a moment, and with
/// many small files (one block each) the writers' opening and closing set the pace anyway.
/// Every block once filled stays in the run's private memory, so a small app's first start
/// keeps its few MiB.
constexpr size_t kPipelineBlocks = 32;

/// At most this many jobs are published and not yet done.
constexpr size_t kPipelineJobs = 64;

struct WriteJob {
  wchar_t path[kPathBufferUnits];
  uint64_t size;
  uint32_t checksum;
  uint64_t first_block;  // the number of its first content block in the run's sequence
  uint64_t path_key;     // equal for paths that may name the same file
};

/// Empties both rings before a run's unpacking; the calling thread becomes the decoding thread.
void start_pipeline();

/// The decoding thread is done with the payload: writers end once the jobs are written.
void end_pipeline_input();

// The decoding thread's side.

/// Waits until no job in flight may write the file at `path`, so that a second entry of
/// the same name is checked and written after the first, as in payload order.
void await_path_written(const wchar_t* path);

/// The next job to fill, once its place in the ring is free.
WriteJob& next_job();

/// Hands the job filled in next_job to the writers; its blocks follow.
void publish_job();

/// The next block to fill, once its place in the ring is free.
unsigned char* next_block();

/// Hands the block filled in next_block to the writer of its job.
void publish_block();

// The writers' side.

/// Takes the next job in payload order; false when there is none left to write. The
/// calling thread is that job's writer until it takes another.
bool take_job(uint64_t& number, const WriteJob*& job);

/// The content block `number` of the run's sequence once published, or nullptr when the
/// decoding thread stopped at a failure before it.
const unsigned char* wait_for_block(uint64_t number);

/// The block was written; its place may be filled again.
void release_block(uint64_t number);

/// The job is done: written whole, or given up where the decoding thread stopped.
void finish_job(uint64_t number);

/// Called by every reporting operation before it shows anything, once start_pipeline has
/// registered it: returns at once outside the pipeline, and otherwise once it is the
/// calling thread's turn to fail (see above).
void await_failure_turn();

}  // namespace onefile
