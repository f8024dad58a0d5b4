// Threads for work that may block (route handlers run device tools for up to minutes).
//
// A task runs on an idle worker, or on a new one when none is idle, so a slow task never
// queues behind another. A worker that stays idle for `idleTimeout` ends. The caller bounds
// the number of tasks in flight (the HTTP server allows one per connection).
//
// Thread-safety: submit() may be called from any thread. The destructor waits for running
// tasks to end and joins every worker; tasks must not outlive the objects they use.
#ifndef ORRELIN_BASE_WORKER_POOL_H_
#define ORRELIN_BASE_WORKER_POOL_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace orrelin {

class WorkerPool {
 public:
  explicit WorkerPool(std::chrono::milliseconds idleTimeout = std::chrono::seconds(30));
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);

  // Number of live worker threads (for tests and benchmarks).
  std::size_t threadCount() const;

 private:
  void workerLoop(std::list<std::thread>::iterator self);
  void reapFinished(std::unique_lock<std::mutex>& lock);

  const std::chrono::milliseconds idleTimeout_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::list<std::thread> threads_;
  std::list<std::thread> finished_;  // ended workers, joined by the next submit or destructor
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace orrelin

#endif  // ORRELIN_BASE_WORKER_POOL_H_
