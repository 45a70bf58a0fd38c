// The launcher's one pool of worker threads, for work a run shares out: checking the
// files of a warm start, decoding and writing those of a first start, and the housekeeping
// that runs beside the child (old builds' folders). Workers share one job and take their
// pieces of work from a source the job guards itself, so the pool knows nothing of what
// they do.
#pragma once

#include <windows.h>

#include <cstddef>

namespace onefile {

/// At most this many workers, the calling thread included: beyond a few, the file
/// system's own locks, not the processors, set the pace.
constexpr size_t kWorkerLimit = 8;

/// Address space reserved for a worker's stack; only what it touches is committed. Workers
/// keep their buffers in fixed arrays, so this is room for the system's own calls.
constexpr size_t kWorkerStackBytes = 256 * 1024;

/// One worker's share of a job: `worker` numbers it from 0 to the count minus 1, so it
/// can use the fixed buffers of that number.
using WorkerJob = void (*)(size_t worker, void* context);

/// The count of workers for `tasks` pieces of work: the processor count, bounded by
/// kWorkerLimit and by `tasks`, and at least 1.
size_t worker_count(size_t tasks);

/// Runs `job` on `count` workers at once (worker 0 on the calling thread, the others on
/// threads of their own) and returns once every one has returned and its thread is gone.
/// A thread that cannot be started is left out, silently: the workers that run take its
/// share, so the job must hand out its work from one shared source, never by number.
void run_workers(WorkerJob job, void* context, size_t count);

/// How many workers run the current job, worker 0 included. Known to worker 0 from its
/// start, since the other threads are started first: a job whose workers play different
/// parts can tell that one is missing.
size_t running_workers();

/// Starts `job` as worker 0 on a thread of its own, at background priority, and returns
/// at once: work that must not hold up the run. A thread that cannot be started is left
/// out, silently, and the work with it. One background job at a time.
void start_background_work(WorkerJob job, void* context);

/// Waits at most `limit_ms` for the background job, and closes its thread; false when the
/// job is still under way. Such a job is cut off where it stands when the process ends,
/// so it must leave nothing that a later run cannot finish. True when none was started.
bool wait_for_background_work(DWORD limit_ms);

}  // namespace onefile
