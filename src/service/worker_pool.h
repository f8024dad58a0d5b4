// Threads for work that may block (route handlers run device tools for up to minutes).
//
// Workers are started on demand, up to `maxThreads`, and a worker that stays idle for
// `idleTimeout` ends, so an idle service holds no worker at all. While every worker is busy
// and the cap is reached, tasks queue and run in order as workers free up.
//
// Lanes share the workers out: every task belongs to a lane (the HTTP server gives each
// route its own), and at most `laneShare` tasks of one lane are handed to workers at a
// time. The others wait in their lane, in order, holding no worker, and move on as tasks
// of their lane end. So one kind of slow work, however much of it arrives, never takes the
// workers that the other lanes need: with laneShare * lanes <= maxThreads every lane always
// finds its share free.
//
// Why a cap of 64 started on demand rather than a small fixed set: the blocking handlers are
// slow (a status request runs device tools for up to 12 s, a restore request for about two
// minutes), so a pool of a few threads would let a handful of slow requests hold every later
// one back. Work that never blocks does not come here at all (the HTTP server runs such
// handlers on its I/O thread), so polling the job never waits behind a tool run. 64 is far
// above what a desktop front-end runs at once, yet bounds what a hostile local client can
// make the service spend on threads; beyond it requests wait instead of adding threads.
//
// Thread-safety: every method may be called from any thread. The destructor runs what is
// queued, waits for running tasks to end and joins every worker; tasks must not outlive
// the objects they use, and must not throw.
#ifndef ORRELIN_SERVICE_WORKER_POOL_H_
#define ORRELIN_SERVICE_WORKER_POOL_H_

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <thread>

#include "base/cond_var.h"
#include "base/error.h"
#include "base/mutex.h"

namespace orrelin {

class WorkerPool {
 public:
  // Starts a thread that runs `body`; throws std::system_error when it cannot (the seam
  // that lets tests make thread creation fail).
  using StartThread = std::function<std::thread(std::function<void()> body)>;

  // Any number the caller chooses; tasks of the same number share one lane.
  using Lane = std::size_t;

  struct Options {
    std::size_t maxThreads = 64;
    // The most tasks of one lane handed to workers at a time; 0: no limit per lane.
    std::size_t laneShare = 0;
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(30);
    StartThread startThread;  // empty: std::thread
  };

  struct Counts {
    std::size_t threads = 0;  // live workers
    std::size_t idle = 0;     // of them, waiting for work
    std::size_t queued = 0;   // tasks handed on, waiting for a worker
    std::size_t held = 0;     // tasks waiting in a lane that holds its whole share
  };

  WorkerPool() : WorkerPool(Options{}) {}
  explicit WorkerPool(Options options);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Holds `task` in its lane while the lane has its whole share handed on; otherwise hands
  // it to an idle worker, or to a new one when none is idle and the cap allows, or queues
  // it. Fails, keeping nothing of the task, when a worker is needed and cannot be started:
  // the caller still owns what the task refers to and must answer itself. A held task
  // needs no new worker later: the worker that ends a task of its lane takes it on.
  Error submit(std::function<void()> task, Lane lane = 0) EXCLUDES(mu_);

  Counts counts() const EXCLUDES(mu_);
  std::size_t threadCount() const { return counts().threads; }

  // Ends the workers that are idle now without waiting for their idle time to run out.
  void reclaimIdle() EXCLUDES(mu_);

  // Waits until `ready(counts())` holds; false when `timeout` passed first. For tests and
  // benchmarks, which must wait on the pool's events rather than on the clock.
  bool waitUntil(const std::function<bool(const Counts&)>& ready,
                 std::chrono::milliseconds timeout) const EXCLUDES(mu_);

 private:
  using Worker = std::list<std::thread>::iterator;

  struct Task {
    std::function<void()> run;
    Lane lane = 0;
  };
  struct LaneState {
    std::size_t handedOn = 0;  // queued or running
    std::deque<std::function<void()>> held;
  };

  void workerLoop(Worker self) EXCLUDES(mu_);
  // Counts the end of a task of `lane` and hands on the next task held there.
  void taskEnded(Lane lane) REQUIRES(mu_);
  Counts countsLocked() const REQUIRES(mu_);

  const Options options_;
  mutable Mutex mu_;
  CondVar wake_;             // work queued, reclaim or stop
  mutable CondVar changed_;  // any of the counts changed
  std::deque<Task> queue_ GUARDED_BY(mu_);
  std::map<Lane, LaneState> lanes_ GUARDED_BY(mu_);  // lanes with tasks handed on or held
  std::size_t held_ GUARDED_BY(mu_) = 0;
  std::list<std::thread> threads_ GUARDED_BY(mu_);
  // Ended workers, joined by the next submit or the destructor.
  std::list<std::thread> finished_ GUARDED_BY(mu_);
  std::size_t idle_ GUARDED_BY(mu_) = 0;
  std::size_t reclaim_ GUARDED_BY(mu_) = 0;  // idle workers asked to end
  bool stopping_ GUARDED_BY(mu_) = false;
};

}  // namespace orrelin

#endif  // ORRELIN_SERVICE_WORKER_POOL_H_
