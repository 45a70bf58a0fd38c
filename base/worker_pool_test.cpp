// The worker pool in-process: every worker runs its share and is gone when the pool
// returns, the count follows the processors within its bounds, and threads that cannot
// be started leave their share to the others.
#include "base/worker_pool.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <set>
#include <vector>

#include "tests/support/import_replacement.h"

namespace onefile::test {
namespace {

constexpr int kPieces = 2000;

// A job of kPieces pieces handed out from one counter; each worker notes who it is.
struct Share {
  std::atomic<int> next{0};
  // Counts instead of flags, so a piece handed out twice shows as 2 and not as done.
  std::atomic<int> done[kPieces];
  SRWLOCK lock = SRWLOCK_INIT;
  std::vector<size_t> workers;
  std::vector<DWORD> threads;
  // Before C++20 a default-constructed atomic holds no defined value, so each count is set to 0
  // here.
  Share() {
    for (auto& piece : done) piece = 0;
  }
};

// The lock covers both vectors together, so entry i of `workers` and entry i of `threads` describe
// the same worker.
void take_pieces(size_t worker, void* context) {
  Share& share = *static_cast<Share*>(context);
  AcquireSRWLockExclusive(&share.lock);
  share.workers.push_back(worker);
  share.threads.push_back(GetCurrentThreadId());
  ReleaseSRWLockExclusive(&share.lock);
  // The atomic increment gives each number to one worker. Each worker also draws one number past
  // the end to stop: with two workers, 2000 and 2001.
  for (int piece; (piece = share.next++) < kPieces;) ++share.done[piece];
}

void expect_every_piece_once(const Share& share) {
  for (int piece = 0; piece < kPieces; ++piece) ASSERT_EQ(share.done[piece], 1) << "piece " << piece;
}

// An id that no longer opens counts as ended. One that still opens is polled without waiting,
// since a thread object is signalled once its thread has exited.
bool thread_has_ended(DWORD id) {
  HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
  if (thread == nullptr) return true;
  bool ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return ended;
}

TEST(WorkerPool, EachWorkerRunsOnItsOwnThreadAndIsGoneWhenThePoolReturns) {
  for (size_t count = 1; count <= kWorkerLimit; ++count) {
    SCOPED_TRACE(std::to_string(count) + " workers");
    Share share;
    run_workers(take_pieces, &share, count);
    expect_every_piece_once(share);
    // Together the checks below prove the numbers are exactly 0 to count - 1: as many entries as
    // workers, no duplicates, and the largest is count - 1.
    std::set<size_t> numbers(share.workers.begin(), share.workers.end());
    std::set<DWORD> threads(share.threads.begin(), share.threads.end());
    EXPECT_EQ(share.workers.size(), count);
    EXPECT_EQ(numbers.size(), count);
    EXPECT_EQ(*numbers.rbegin(), count - 1);
    // Ids cannot repeat here even when a worker ends early, because run_workers keeps every thread
    // handle open until all have ended.
    EXPECT_EQ(threads.size(), count);
    for (size_t i = 0; i < share.workers.size(); ++i) {
      if (share.workers[i] == 0) {
        EXPECT_EQ(share.threads[i], GetCurrentThreadId()) << "worker 0 is the calling thread";
      } else {
        EXPECT_TRUE(thread_has_ended(share.threads[i])) << "worker " << share.workers[i] << " outlived the pool";
      }
    }
  }
}

DWORD fake_processors;

void WINAPI fake_system_info(SYSTEM_INFO* info) {
  *info = SYSTEM_INFO{};
  info->dwNumberOfProcessors = fake_processors;
}

TEST(WorkerPool, CountFollowsTheProcessorsUpToTheLimitAndTheWork) {
  ScopedImportReplacement replaced("KERNEL32.dll", "GetSystemInfo", reinterpret_cast<void*>(fake_system_info));
  // The rows reach each bound in turn: 64 processors are cut to kWorkerLimit, 4 processors with 3
  // tasks give 3, and 0 tasks are raised to 1.
  struct Case {
    DWORD processors;
    size_t tasks;
    size_t expected;
  } cases[] = {
      {1, 100, 1}, {2, 100, 2}, {6, 100, 6}, {8, 100, 8}, {64, 100, kWorkerLimit}, {4, 3, 3}, {4, 1, 1}, {4, 0, 1},
  };
  for (const Case& c : cases) {
    fake_processors = c.processors;
    EXPECT_EQ(worker_count(c.tasks), c.expected) << c.processors << " processors, " << c.tasks << " tasks";
  }
}

// Only the pool's own starts count and fail: the test framework starts threads too.
bool in_pool;
int thread_starts;
int failing_start;  // thread starts counted from 1 that fail: every one when 0
decltype(&CreateThread) real_create_thread;

HANDLE WINAPI failing_create_thread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                    LPVOID parameter, DWORD flags, LPDWORD id) {
  // in_pool is tested first, so starts from elsewhere do not advance the count. With failing_start
  // 2, start 1 passes, 2 fails and 3 passes; with 0 the count still advances, but every start
  // fails.
  if (in_pool && (++thread_starts == failing_start || failing_start == 0)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return real_create_thread(security, stack, start, parameter, flags, id);
}

TEST(WorkerPool, ThreadsThatCannotStartLeaveTheirShareToTheOthers) {
  ScopedImportReplacement replaced("KERNEL32.dll", "CreateThread", reinterpret_cast<void*>(failing_create_thread));
  real_create_thread = replaced.original<decltype(&CreateThread)>();
  struct Case {
    const char* what;
    int failing_start;
    // The worker numbers expected to run. Workers 1, 2 and 3 are started in that order, so the
    // second start is worker 2, and its failure leaves 0, 1 and 3.
    std::set<size_t> workers;
  } cases[] = {
      {"no thread starts", 0, {0}},
      {"the second of three fails", 2, {0, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    thread_starts = 0;
    failing_start = c.failing_start;
    Share share;
    in_pool = true;
    run_workers(take_pieces, &share, 4);
    in_pool = false;
    expect_every_piece_once(share);
    // Four workers need three starts, as worker 0 uses the calling thread; a failed start does not
    // keep the pool from trying the next.
    EXPECT_EQ(thread_starts, 3);
    EXPECT_EQ(std::set<size_t>(share.workers.begin(), share.workers.end()), c.workers);
  }
}

}  // namespace
}  // namespace onefile::test
