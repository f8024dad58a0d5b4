// A watch over a transfer that may stop sending without ever failing (a CDN that keeps the
// connection open and says nothing): when no progress was noted for a limit, it cancels the
// transfer's context and says so. It runs on the clock's alarms, so a test moves it with a
// fake clock instead of waiting.
//
// The alarm is set again at most once per step of a sixtieth of the limit, so that noting
// progress costs a reading of the clock: the watch fires between the limit and the limit and
// one step after the last progress, never before the limit.
//
// Ownership: the clock must outlive the watch; destruction calls the alarm off (waiting for
// a call that runs).
// Thread-safety: noteProgress() from one thread at a time (the transfer's); stalled() from
// any thread.
#ifndef ORRELIN_BASE_STALL_WATCH_H_
#define ORRELIN_BASE_STALL_WATCH_H_

#include <atomic>
#include <memory>

#include "base/context.h"
#include "base/env/clock.h"
#include "base/error.h"

namespace orrelin {

class StallWatch {
 public:
  // Starts watching at once, as if progress had just been noted; `stop` is invoked when the
  // limit passes without progress. Fails when the clock cannot set an alarm.
  static Result<std::unique_ptr<StallWatch>> start(const Clock& clock, SteadyClock::duration limit,
                                                   CancelHandle stop);
  ~StallWatch() = default;
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // Progress: the limit starts again from now.
  void noteProgress();
  // True once the limit passed without progress (the context was cancelled for it).
  bool stalled() const { return stalled_; }

 private:
  StallWatch(const Clock& clock, SteadyClock::duration limit, CancelHandle stop);
  // Sets the alarm for the limit and one step after `from`, replacing the one set before.
  Error arm(SteadyClock::time_point from);
  void fire();

  const Clock& clock_;
  const SteadyClock::duration limit_;
  const SteadyClock::duration step_;
  const CancelHandle stop_;
  std::atomic<bool> stalled_{false};
  SteadyClock::time_point armedFrom_;  // the noting thread's only
  Alarm alarm_;  // the noting thread's only; declared last, so called off first
};

}  // namespace orrelin

#endif  // ORRELIN_BASE_STALL_WATCH_H_
