#include "base/env/alarm_queue.h"

namespace orrelin {

Alarm AlarmQueue::add(TimePoint when, std::function<void()> fire) {
  std::uint64_t id = 0;
  {
    MutexLock lock(mu_);
    id = ++lastId_;
    pending_.emplace(id, Pending{when, std::move(fire)});
    order_.emplace(when, id);
  }
  // Wakes a timer thread that sleeps until a later alarm, and tests that wait for this one.
  changed_.notifyAll();
  return Alarm([this, id] { callOff(id); });
}

std::optional<AlarmQueue::TimePoint> AlarmQueue::nextDue() const {
  MutexLock lock(mu_);
  if (order_.empty()) return std::nullopt;
  return order_.begin()->first;
}

void AlarmQueue::callOff(std::uint64_t id) {
  // Destroyed after the lock is released: what the call captured may take locks of its own.
  std::function<void()> dropped;
  MutexLock lock(mu_);
  const auto it = pending_.find(id);
  if (it != pending_.end()) {
    dropped = std::move(it->second.fire);
    order_.erase({it->second.when, id});
    pending_.erase(it);
    return;
  }
  if (running_ == id && runner_ != std::this_thread::get_id()) {
    changed_.wait(mu_, [this, id]() REQUIRES(mu_) { return running_ != id; });
  }
}

void AlarmQueue::runFirst() {
  const std::uint64_t id = order_.begin()->second;
  order_.erase(order_.begin());
  std::function<void()> fire = std::move(pending_.at(id).fire);
  pending_.erase(id);
  running_ = id;
  runner_ = std::this_thread::get_id();
  mu_.unlock();
  fire();
  fire = nullptr;  // what it captured goes before anyone learns that the call returned
  mu_.lock();
  running_ = 0;
  changed_.notifyAll();
}

bool AlarmQueue::runDue(TimePoint now) {
  MutexLock lock(mu_);
  if (order_.empty() || order_.begin()->first > now) return false;
  runFirst();
  return true;
}

void AlarmQueue::serveForever() {
  MutexLock lock(mu_);
  for (;;) {
    if (order_.empty()) {
      changed_.wait(mu_, [this]() REQUIRES(mu_) { return !order_.empty(); });
      continue;
    }
    const TimePoint first = order_.begin()->first;
    if (std::chrono::steady_clock::now() < first) {
      // Also wakes for an alarm set earlier than `first`, or for `first` called off.
      changed_.waitUntil(mu_, first, [this, first]() REQUIRES(mu_) {
        return order_.empty() || order_.begin()->first != first;
      });
      continue;
    }
    runFirst();
  }
}

bool AlarmQueue::waitForPending(TimePoint when, std::chrono::milliseconds bound) {
  MutexLock lock(mu_);
  return changed_.waitFor(mu_, bound, [this, when]() REQUIRES(mu_) {
    const auto it = order_.lower_bound({when, 0});
    return it != order_.end() && it->first == when;
  });
}

}  // namespace orrelin
