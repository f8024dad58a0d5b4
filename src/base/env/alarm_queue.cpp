#include "base/env/alarm_queue.h"

namespace orrelin {

Alarm AlarmQueue::add(TimePoint when, std::function<void()> fire) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    id = ++lastId_;
    pending_.emplace(id, Pending{when, std::move(fire)});
    order_.emplace(when, id);
  }
  // Wakes a timer thread that sleeps until a later alarm, and tests that wait for this one.
  changed_.notify_all();
  return Alarm([this, id] { callOff(id); });
}

std::optional<AlarmQueue::TimePoint> AlarmQueue::nextDue() const {
  std::lock_guard lock(mu_);
  if (order_.empty()) return std::nullopt;
  return order_.begin()->first;
}

void AlarmQueue::callOff(std::uint64_t id) {
  // Destroyed after the lock is released: what the call captured may take locks of its own.
  std::function<void()> dropped;
  std::unique_lock lock(mu_);
  const auto it = pending_.find(id);
  if (it != pending_.end()) {
    dropped = std::move(it->second.fire);
    order_.erase({it->second.when, id});
    pending_.erase(it);
    return;
  }
  if (running_ == id && runner_ != std::this_thread::get_id()) {
    changed_.wait(lock, [this, id] { return running_ != id; });
  }
}

void AlarmQueue::runFirst(std::unique_lock<std::mutex>& lock) {
  const std::uint64_t id = order_.begin()->second;
  order_.erase(order_.begin());
  std::function<void()> fire = std::move(pending_.at(id).fire);
  pending_.erase(id);
  running_ = id;
  runner_ = std::this_thread::get_id();
  lock.unlock();
  fire();
  fire = nullptr;  // what it captured goes before anyone learns that the call returned
  lock.lock();
  running_ = 0;
  changed_.notify_all();
}

bool AlarmQueue::runDue(TimePoint now) {
  std::unique_lock lock(mu_);
  if (order_.empty() || order_.begin()->first > now) return false;
  runFirst(lock);
  return true;
}

void AlarmQueue::serveForever() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (order_.empty()) {
      changed_.wait(lock, [this] { return !order_.empty(); });
      continue;
    }
    const TimePoint first = order_.begin()->first;
    if (std::chrono::steady_clock::now() < first) {
      // Also wakes for an alarm set earlier than `first`, or for `first` called off.
      changed_.wait_until(
          lock, first, [this, first] { return order_.empty() || order_.begin()->first != first; });
      continue;
    }
    runFirst(lock);
  }
}

bool AlarmQueue::waitForPending(TimePoint when, std::chrono::milliseconds bound) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, bound, [this, when] {
    const auto it = order_.lower_bound({when, 0});
    return it != order_.end() && it->first == when;
  });
}

}  // namespace orrelin
