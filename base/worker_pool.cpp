#include "base/worker_pool.h"

#include <windows.h>

namespace onefile {
namespace {

struct WorkerStart {
  WorkerJob job;
  void* context;
  size_t worker;
};

WorkerStart starts[kWorkerLimit];
HANDLE threads[kWorkerLimit];
// The threads of the current job: the calling one and every worker that started.
size_t workers_of_current_job;
WorkerStart background_start;
HANDLE background_thread;

DWORD WINAPI run_worker(void* parameter) {
  const WorkerStart* start = static_cast<const WorkerStart*>(parameter);
  start->job(start->worker, start->context);
  return 0;
}

DWORD WINAPI run_in_background(void* parameter) {
  // Below the child and the rest of the machine, for the processor and the disk alike; a
  // thread can set this only for itself.
  SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
  return run_worker(parameter);
}

}  // namespace

size_t worker_count(size_t tasks) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  size_t count = system.dwNumberOfProcessors;
  if (count > kWorkerLimit) count = kWorkerLimit;
  if (count > tasks) count = tasks;
  return count > 0 ? count : 1;
}

void run_workers(WorkerJob job, void* context, size_t count) {
  if (count > kWorkerLimit) count = kWorkerLimit;
  DWORD started = 0;
  for (size_t worker = 1; worker < count; ++worker) {
    starts[worker] = WorkerStart{job, context, worker};
    HANDLE thread = CreateThread(nullptr, kWorkerStackBytes, run_worker, &starts[worker],
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread != nullptr) threads[started++] = thread;
  }
  workers_of_current_job = started + 1;
  job(0, context);
  // The one way out: every thread is waited for and closed before the run goes on, so no
  // worker outlives the job, and none is left behind when the run later ends.
  if (started > 0) WaitForMultipleObjects(started, threads, TRUE, INFINITE);
  for (DWORD i = 0; i < started; ++i) CloseHandle(threads[i]);
}

size_t running_workers() { return workers_of_current_job; }

void start_background_work(WorkerJob job, void* context) {
  background_start = WorkerStart{job, context, 0};
  background_thread = CreateThread(nullptr, kWorkerStackBytes, run_in_background, &background_start,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}

bool wait_for_background_work(DWORD limit_ms) {
  if (background_thread == nullptr) return true;
  bool ended = WaitForSingleObject(background_thread, limit_ms) == WAIT_OBJECT_0;
  CloseHandle(background_thread);
  background_thread = nullptr;
  return ended;
}

}  // namespace onefile
