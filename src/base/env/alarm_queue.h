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
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "base/cond_var.h"
#include "base/env/alarm.h"
#include "base/mutex.h"

namespace orrelin {

class AlarmQueue {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  AlarmQueue() = default;
  AlarmQueue(const AlarmQueue&) = delete;
  AlarmQueue& operator=(const AlarmQueue&) = delete;

  // Queues `fire` for `when`.
  Alarm add(TimePoint when, std::function<void()> fire) EXCLUDES(mu_);
  // The time of the earliest pending alarm; nullopt when none is pending.
  std::optional<TimePoint> nextDue() const EXCLUDES(mu_);
  // Takes the earliest alarm due at `now` or before off the queue and runs it on the calling
  // thread; false when none is due.
  bool runDue(TimePoint now) EXCLUDES(mu_);
  // Runs every alarm at its time on the steady clock, on the calling thread, for ever.
  [[noreturn]] void serveForever() EXCLUDES(mu_);
  // Waits until an alarm is pending for exactly `when` (false after `bound`; at once for a
  // zero bound): for tests that move a fake clock once the code under test has set its
  // alarm, or that check that none is left.
  bool waitForPending(TimePoint when, std::chrono::milliseconds bound) EXCLUDES(mu_);

 private:
  struct Pending {
    TimePoint when;
    std::function<void()> fire;
  };
  void callOff(std::uint64_t id) EXCLUDES(mu_);
  // Runs the first alarm of the queue, which must not be empty; releases mu_ while the call
  // runs and holds it again afterwards.
  void runFirst() REQUIRES(mu_);

  mutable Mutex mu_;
  mutable CondVar changed_;  // an alarm was added, or a running one returned
  std::set<std::pair<TimePoint, std::uint64_t>> order_ GUARDED_BY(mu_);
  std::map<std::uint64_t, Pending> pending_ GUARDED_BY(mu_);
  std::uint64_t lastId_ GUARDED_BY(mu_) = 0;
  // The id of the alarm whose call runs (0 for none), and the thread that runs it.
  std::uint64_t running_ GUARDED_BY(mu_) = 0;
  std::thread::id runner_ GUARDED_BY(mu_);
};

}  // namespace orrelin

#endif  // ORRELIN_BASE_ENV_ALARM_QUEUE_H_
