#include "service/worker_pool.h"

#include <system_error>

namespace orrelin {

WorkerPool::WorkerPool(Options options) : options_(std::move(options)) {}

WorkerPool::~WorkerPool() {
  std::list<std::thread> all;
  {
    MutexLock lock(mu_);
    stopping_ = true;
    wake_.notifyAll();
    // Workers run what is queued, then move themselves to finished_ as they end.
    changed_.wait(mu_, [this]() REQUIRES(mu_) { return threads_.empty(); });
    all.splice(all.end(), finished_);
  }
  for (std::thread& t : all) t.join();
}

Error WorkerPool::submit(std::function<void()> task, Lane lane) {
  std::list<std::thread> done;
  Error failure;
  {
    MutexLock lock(mu_);
    done.splice(done.end(), finished_);
    LaneState& state = lanes_[lane];
    const std::size_t available = idle_ > reclaim_ ? idle_ - reclaim_ : 0;
    if (options_.laneShare > 0 && state.handedOn >= options_.laneShare) {
      state.held.push_back(std::move(task));
      ++held_;
    } else if (available > queue_.size() || threads_.size() >= options_.maxThreads) {
      queue_.push_back(Task{std::move(task), lane});
      ++state.handedOn;
      wake_.notifyOne();
    } else {
      const Worker self = threads_.emplace(threads_.end());
      try {
        auto body = [this, self] { workerLoop(self); };
        // The new worker waits for mu_ before it looks at its own entry.
        *self = options_.startThread ? options_.startThread(body) : std::thread(body);
        queue_.push_back(Task{std::move(task), lane});
        ++state.handedOn;
      } catch (const std::system_error& e) {
        threads_.erase(self);
        if (state.handedOn == 0 && state.held.empty()) lanes_.erase(lane);
        failure = Error(std::string("cannot start a worker thread: ") + e.what());
      }
    }
    changed_.notifyAll();
  }
  for (std::thread& t : done) t.join();
  return failure;
}

void WorkerPool::taskEnded(Lane lane) {
  const auto it = lanes_.find(lane);
  LaneState& state = it->second;
  --state.handedOn;
  if (!state.held.empty()) {
    // The worker that ends this task finds the next one queued: no worker is started.
    queue_.push_back(Task{std::move(state.held.front()), lane});
    state.held.pop_front();
    --held_;
    ++state.handedOn;
  } else if (state.handedOn == 0) {
    lanes_.erase(it);
  }
}

WorkerPool::Counts WorkerPool::counts() const {
  MutexLock lock(mu_);
  return countsLocked();
}

WorkerPool::Counts WorkerPool::countsLocked() const {
  return Counts{threads_.size(), idle_, queue_.size(), held_};
}

void WorkerPool::reclaimIdle() {
  MutexLock lock(mu_);
  reclaim_ = idle_;
  wake_.notifyAll();
}

bool WorkerPool::waitUntil(const std::function<bool(const Counts&)>& ready,
                           std::chrono::milliseconds timeout) const {
  MutexLock lock(mu_);
  return changed_.waitFor(mu_, timeout, [&]() REQUIRES(mu_) { return ready(countsLocked()); });
}

void WorkerPool::workerLoop(Worker self) {
  mu_.lock();
  for (;;) {
    if (!queue_.empty()) {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      changed_.notifyAll();
      mu_.unlock();
      task.run();
      task.run = nullptr;  // release what the task captured before counting as idle
      mu_.lock();
      taskEnded(task.lane);
      continue;
    }
    if (stopping_) break;
    ++idle_;
    changed_.notifyAll();
    const bool woken = wake_.waitFor(mu_, options_.idleTimeout, [this]() REQUIRES(mu_) {
      return stopping_ || reclaim_ > 0 || !queue_.empty();
    });
    --idle_;
    if (!woken) break;
    if (reclaim_ > 0) {
      --reclaim_;  // a hint: a worker that finds work keeps running
      if (queue_.empty()) break;
    }
  }
  // Hand the thread object over so that someone else joins it.
  finished_.splice(finished_.end(), threads_, self);
  changed_.notifyAll();
  mu_.unlock();
}

}  // namespace orrelin
