#include "base/worker_pool.h"

namespace orrelin {

WorkerPool::WorkerPool(std::chrono::milliseconds idleTimeout) : idleTimeout_(idleTimeout) {}

WorkerPool::~WorkerPool() {
  std::list<std::thread> all;
  {
    std::unique_lock lock(mu_);
    stopping_ = true;
    wake_.notify_all();
  }
  // Workers move themselves to finished_ as they end; wait until every one has.
  for (;;) {
    std::unique_lock lock(mu_);
    all.splice(all.end(), finished_);
    if (threads_.empty()) break;
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::thread& t : all) t.join();
}

void WorkerPool::submit(std::function<void()> task) {
  std::list<std::thread> done;
  {
    std::unique_lock lock(mu_);
    done.splice(done.end(), finished_);
    queue_.push_back(std::move(task));
    if (idle_ >= queue_.size()) {
      wake_.notify_one();
    } else {
      threads_.emplace_back();
      auto self = std::prev(threads_.end());
      *self = std::thread([this, self] { workerLoop(self); });
    }
  }
  for (std::thread& t : done) t.join();
}

std::size_t WorkerPool::threadCount() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

void WorkerPool::workerLoop(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!queue_.empty()) {
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // release what the task captured before counting as idle
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woken =
        wake_.wait_for(lock, idleTimeout_, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!woken) break;
  }
  // Hand the thread object over so that someone else joins it.
  finished_.splice(finished_.end(), threads_, self);
}

}  // namespace orrelin
