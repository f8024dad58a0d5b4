/*
 * Runs WorkerPool with real threads and checks which tasks start a worker, which queue, which stay
 * held in their lane and what becomes of them when the pool ends. What submit does under its lock
 * is settled when it returns and can be checked at once; what workers do afterwards has to be
 * waited for. A test that blocks tasks on a gate must open it before the pool goes out of scope,
 * or the destructor waits forever.
 */
#include "service/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <system_error>
#include <vector>

namespace orrelin {
namespace {

using namespace std::chrono_literals;

// Generous bounds that only turn a hang into a failure; nothing waits for them to pass.
constexpr auto kHang = 10s;

// A gate that blocked tasks wait on until the test opens it. Declare it, and what the tasks
// count into, before the pool: the pool's destructor waits for the tasks.
class Gate {
 public:
  void open() { opened_.set_value(); }
  // The closure holds its own copy of the shared future, so many tasks can wait on one gate. `ran`
  // is held by reference and goes up only after the gate opens.
  std::function<void()> blockedTask(std::atomic<int>& ran) {
    return [opened = future_, &ran] {
      opened.wait();
      ++ran;
    };
  }

 private:
  // Must stay above future_, whose initializer takes the future from this promise.
  std::promise<void> opened_;
  std::shared_future<void> future_ = opened_.get_future().share();
};

TEST(WorkerPoolTest, SlowTaskDoesNotDelayOthers) {
  Gate gate;
  std::atomic<int> ran{0};
  std::promise<void> quickDone;
  WorkerPool pool;
  ASSERT_TRUE(pool.submit(gate.blockedTask(ran)).ok());
  // The first task blocks its worker and the cap is far off, so this submit has to start a second
  // worker.
  ASSERT_TRUE(pool.submit([&quickDone] { quickDone.set_value(); }).ok());
  EXPECT_EQ(quickDone.get_future().wait_for(kHang), std::future_status::ready);
  gate.open();
}

TEST(WorkerPoolTest, ThreadsStopAtTheCapAndTasksQueue) {
  std::atomic<int> started{0};
  WorkerPool::Options options;
  options.maxThreads = 3;
  options.startThread = [&started](std::function<void()> body) {
    ++started;
    return std::thread(std::move(body));
  };
  Gate gate;
  std::atomic<int> ran{0};
  WorkerPool pool(options);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(pool.submit(gate.blockedTask(ran)).ok());
  // startThread runs inside submit, so the count is final here: tasks 1 to 3 each start a worker,
  // tasks 4 to 10 meet the cap and queue.
  EXPECT_EQ(started.load(), 3);
  EXPECT_EQ(pool.counts().threads, 3u);
  EXPECT_TRUE(pool.waitUntil([](const auto& c) { return c.queued == 7; }, kHang));
  gate.open();
  // A worker counts as idle only after its task has returned, so an empty queue with three idle
  // workers means that all ten tasks ended.
  EXPECT_TRUE(pool.waitUntil([](const auto& c) { return c.queued == 0 && c.idle == 3; }, kHang));
  EXPECT_EQ(ran.load(), 10);
  EXPECT_EQ(started.load(), 3);
}

TEST(WorkerPoolTest, IdleWorkerIsReusedThenReclaimed) {
  std::atomic<int> started{0};
  WorkerPool::Options options;
  options.idleTimeout = 1h;  // only the explicit reclaim ends workers here
  options.startThread = [&started](std::function<void()> body) {
    ++started;
    return std::thread(std::move(body));
  };
  WorkerPool pool(options);
  for (int i = 0; i < 20; ++i) {
    std::promise<void> done;
    ASSERT_TRUE(pool.submit([&done] { done.set_value(); }).ok());
    done.get_future().wait();
    // The promise is set before the worker turns idle. Without this wait the next submit could
    // start a second worker, and `done` could be destroyed while the task still uses it.
    ASSERT_TRUE(pool.waitUntil([](const auto& c) { return c.idle == 1; }, kHang));
  }
  EXPECT_EQ(started.load(), 1);  // sequential tasks reuse the idle worker

  pool.reclaimIdle();
  EXPECT_TRUE(pool.waitUntil([](const auto& c) { return c.threads == 0; }, kHang));
  std::promise<void> again;
  ASSERT_TRUE(pool.submit([&again] { again.set_value(); }).ok());
  EXPECT_EQ(again.get_future().wait_for(kHang), std::future_status::ready);
  EXPECT_TRUE(pool.waitUntil([](const auto& c) { return c.idle == 1; }, kHang));  // done with it
  EXPECT_EQ(started.load(), 2);
}

TEST(WorkerPoolTest, WorkerEndsAfterItsIdleTime) {
  WorkerPool::Options options;
  options.idleTimeout = 1ms;  // the idle time is the behaviour under test
  WorkerPool pool(options);
  std::promise<void> done;
  ASSERT_TRUE(pool.submit([&done] { done.set_value(); }).ok());
  done.get_future().wait();
  // No live worker also means that the task is through with `done`, which is declared after the
  // pool and so destroyed before it.
  EXPECT_TRUE(pool.waitUntil([](const auto& c) { return c.threads == 0; }, kHang));
}

TEST(WorkerPoolTest, FailedThreadStartKeepsNothingOfTheTask) {
  struct Case {
    const char* name;
    int busyBefore;  // workers busy when the start fails
  };
  for (const Case& c : {Case{"first worker", 0}, Case{"later worker", 2}}) {
    // A plain bool is enough: the pool calls startThread from submit, on this thread.
    bool failStarts = false;
    WorkerPool::Options options;
    options.startThread = [&failStarts](std::function<void()> body) {
      if (failStarts) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      return std::thread(std::move(body));
    };
    Gate gate;
    std::atomic<int> ran{0};
    WorkerPool pool(options);
    for (int i = 0; i < c.busyBefore; ++i) ASSERT_TRUE(pool.submit(gate.blockedTask(ran)).ok());
    // The busy workers must have taken their tasks first, so that the queue length checked after
    // the refusal speaks of the refused task alone.
    ASSERT_TRUE(pool.waitUntil([](const auto& counts) { return counts.queued == 0; }, kHang));
    failStarts = true;

    auto owned = std::make_shared<int>(7);
    std::weak_ptr<int> watch = owned;
    // The closure becomes the only owner of the int, so `watch` expires once the task is dropped.
    // Had the task run, `ran` would be 7 too high.
    const Error e = pool.submit([owned = std::move(owned), &ran] { ran += *owned; });
    EXPECT_FALSE(e.ok()) << c.name;
    EXPECT_NE(e.text().find("cannot start a worker thread"), std::string::npos) << e.text();
    EXPECT_TRUE(watch.expired()) << c.name << ": the refused task was kept";
    EXPECT_EQ(pool.counts().queued, 0u) << c.name;

    gate.open();
    failStarts = false;
    EXPECT_TRUE(pool.waitUntil(
        [&](const auto& counts) { return counts.idle == static_cast<std::size_t>(c.busyBefore); },
        kHang));
    EXPECT_EQ(ran.load(), c.busyBefore) << c.name << ": the refused task ran";
  }
}

TEST(WorkerPoolTest, DestructorRunsQueuedAndWaitsForRunningTasks) {
  std::atomic<int> finished{0};
  {
    WorkerPool::Options options;
    options.maxThreads = 2;
    WorkerPool pool(options);
    // Some tasks may still be queued when the block ends. Workers look at stopping_ only once the
    // queue is empty, so all eight run.
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(pool.submit([&finished] { ++finished; }).ok());
    }
  }
  EXPECT_EQ(finished.load(), 8);
}

// A pool whose thread starts are counted and can be made to fail.
struct CountedStarts {
  std::atomic<int> started{0};
  std::atomic<bool> fail{false};
  // The lambda keeps a pointer to this object, so declare it before the pool. A refused start is
  // not counted.
  WorkerPool::Options options(std::size_t maxThreads, std::size_t laneShare) {
    WorkerPool::Options o;
    o.maxThreads = maxThreads;
    o.laneShare = laneShare;
    o.startThread = [this](std::function<void()> body) {
      if (fail) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      ++started;
      return std::thread(std::move(body));
    };
    return o;
  }
};

TEST(WorkerPoolTest, ALaneBeyondItsShareHoldsTasksAndLeavesWorkersToOtherLanes) {
  constexpr WorkerPool::Lane kSlow = 1;
  constexpr WorkerPool::Lane kOther = 2;
  CountedStarts starts;
  Gate gate;
  std::atomic<int> ran{0};
  WorkerPool pool(starts.options(4, 2));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(pool.submit(gate.blockedTask(ran), kSlow).ok());
  // Two tasks fill the share and 20 - 2 = 18 are held. The number cannot move while the gate is
  // shut, since only the end of a task in the lane releases a held one.
  EXPECT_EQ(pool.counts().held, 18u);
  EXPECT_EQ(starts.started.load(), 2);

  // The other lane is served at once although twenty slow tasks came first.
  std::promise<void> otherDone;
  ASSERT_TRUE(pool.submit([&otherDone] { otherDone.set_value(); }, kOther).ok());
  EXPECT_EQ(otherDone.get_future().wait_for(kHang), std::future_status::ready);
  EXPECT_EQ(starts.started.load(), 3);

  gate.open();
  // The end of a task and the queueing of the next held one happen under one lock, so no moment
  // between two tasks can look finished.
  EXPECT_TRUE(pool.waitUntil(
      [](const auto& c) { return c.held == 0 && c.queued == 0 && c.idle == c.threads; }, kHang));
  EXPECT_EQ(ran.load(), 20);
  EXPECT_EQ(starts.started.load(), 3) << "held tasks ran on the workers their lane had";
}

TEST(WorkerPoolTest, HeldTasksRunInOrderOnTheLanesWorkersEvenWhenNoThreadCanStart) {
  CountedStarts starts;
  Gate gate;
  std::atomic<int> ran{0};
  std::mutex mu;
  std::vector<int> order;
  WorkerPool pool(starts.options(8, 1));
  ASSERT_TRUE(pool.submit(gate.blockedTask(ran)).ok());
  // The blocked task has the lane's whole share of 1, so the next five are held before submit gets
  // as far as starting a thread.
  starts.fail = true;
  for (int i = 0; i < 5; ++i) {
    const Error e = pool.submit([i, &mu, &order] {
      std::lock_guard lock(mu);
      order.push_back(i);
    });
    EXPECT_TRUE(e.ok()) << i << ": " << e.text();
  }
  EXPECT_EQ(pool.counts().held, 5u);
  gate.open();
  EXPECT_TRUE(pool.waitUntil([](const auto& c) { return c.held == 0 && c.idle == 1; }, kHang));
  std::lock_guard lock(mu);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(starts.started.load(), 1);
}

TEST(WorkerPoolTest, DestructorRunsHeldTasks) {
  std::atomic<int> finished{0};
  {
    WorkerPool::Options options;
    options.laneShare = 1;
    WorkerPool pool(options);
    // With a share of 1, up to five tasks are still held when the destructor begins. taskEnded
    // queues the next one before the worker looks at stopping_, so the chain runs to its end.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(pool.submit([&finished] { ++finished; }, 3).ok());
  }
  EXPECT_EQ(finished.load(), 6);
}

}  // namespace
}  // namespace orrelin
