/*
 * Checks with promises, short sleeps and an atomic counter that a blocked task holds up no other,
 * that idle workers are reused and later end, and that destroying the pool waits for its tasks.
 */
#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace orrelin {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPoolTest, SlowTaskDoesNotDelayOthers) {
  WorkerPool pool;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> quickDone;
  pool.submit([released] { released.wait(); });
  pool.submit([&quickDone] { quickDone.set_value(); });
  EXPECT_EQ(quickDone.get_future().wait_for(5s), std::future_status::ready);
  // Comes after the check, so the first task is still blocked while the second one runs.
  release.set_value();
}

TEST(WorkerPoolTest, IdleWorkersAreReusedThenReclaimed) {
  WorkerPool pool(100ms);
  for (int i = 0; i < 20; ++i) {
    std::promise<void> done;
    pool.submit([&done] { done.set_value(); });
    done.get_future().wait();
    // The task sets the promise before its worker is idle again; this pause lets the worker get
    // there, or the next submit could start another thread.
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_LE(pool.threadCount(), 2u);  // sequential tasks reuse the idle worker
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(pool.threadCount(), 0u);
  std::promise<void> again;
  pool.submit([&again] { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(5s), std::future_status::ready);
}

TEST(WorkerPoolTest, DestructorWaitsForRunningTasks) {
  std::atomic<int> finished{0};
  {
    WorkerPool pool;
    for (int i = 0; i < 8; ++i) {
      pool.submit([&finished] {
        std::this_thread::sleep_for(20ms);
        ++finished;
      });
    }
  }
  EXPECT_EQ(finished.load(), 8);
}

}  // namespace
}  // namespace orrelin
