// The pending alarms of one clock in time order, and the one that runs: what the real
// clock's timer thread and the tests' fake clock both stand on. Alarms are handed out as
// Alarm handles with the contract of alarm.h.
//
// Ownership: the queue must outlive every Alarm it handed out.
// Thread-safety: add() and the handles from any thread; runDue() and serveForever() from one
// thread at a time (the one that runs the calls).
#ifndef ORRELIN_BASE_ENV_ALARM_QUEUE_H_
#define ORRELIN_BASE_ENV_ALARM_QUEUE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "base/env/alarm.h"

namespace orrelin {

class AlarmQueue {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  AlarmQueue() = default;
  AlarmQueue(const AlarmQueue&) = delete;
  AlarmQueue& operator=(const AlarmQueue&) = delete;

  // Queues `fire` for `when`.
  Alarm add(TimePoint when, std::function<void()> fire);
  // The time of the earliest pending alarm; nullopt when none is pending.
  std::optional<TimePoint> nextDue() const;
  // Takes the earliest alarm due at `now` or before off the queue and runs it on the calling
  // thread; false when none is due.
  bool runDue(TimePoint now);
  // Runs every alarm at its time on the steady clock, on the calling thread, for ever.
  [[noreturn]] void serveForever();
  // Waits until an alarm is pending for exactly `when` (false after `bound`): for tests that
  // move a fake clock once the code under test has set its alarm.
  bool waitForPending(TimePoint when, std::chrono::milliseconds bound);

 private:
  struct Pending {
    TimePoint when;
    std::function<void()> fire;
  };
  void callOff(std::uint64_t id);
  // Runs the first alarm of the queue, which must not be empty; `lock` holds mu_ and holds
  // it again afterwards, released while the call runs.
  void runFirst(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mu_;
  std::condition_variable changed_;  // an alarm was added, or a running one returned
  std::set<std::pair<TimePoint, std::uint64_t>> order_;
  std::map<std::uint64_t, Pending> pending_;
  std::uint64_t lastId_ = 0;
  std::uint64_t running_ = 0;  // the id of the alarm whose call runs; 0 for none
  std::thread::id runner_;     // the thread that runs it
};

}  // namespace orrelin

#endif  // ORRELIN_BASE_ENV_ALARM_QUEUE_H_
