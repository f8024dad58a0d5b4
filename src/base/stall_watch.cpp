/*
 * Keeps one alarm pending and moves it forward as progress is noted; when it fires, it cancels the
 * transfer.
 */
#include "base/stall_watch.h"

namespace orrelin {

StallWatch::StallWatch(const Clock& clock, SteadyClock::duration limit, CancelHandle stop)
    : clock_(clock), limit_(limit), step_(limit / 60), stop_(std::move(stop)) {}

Result<std::unique_ptr<StallWatch>> StallWatch::start(const Clock& clock,
                                                      SteadyClock::duration limit,
                                                      CancelHandle stop) {
  std::unique_ptr<StallWatch> watch(new StallWatch(clock, limit, std::move(stop)));
  if (Error e = watch->arm(clock.steadyNow())) return e;
  return watch;
}

Error StallWatch::arm(SteadyClock::time_point from) {
  // With a limit of 60 s the step is 1 s and the alarm is due 61 s after `from`. On failure
  // neither member changes, so the next progress tries again.
  Result<Alarm> alarm = clock_.alarmAt(from + limit_ + step_, [this] { fire(); });
  if (!alarm.ok()) return alarm.error();
  alarm_ = std::move(alarm).value();
  armedFrom_ = from;
  return Error::none();
}

void StallWatch::noteProgress() {
  const SteadyClock::time_point now = clock_.steadyNow();
  if (now - armedFrom_ < step_) return;
  // When no alarm can be set, the one set before stays: it fires early rather than never.
  (void)arm(now);
}

void StallWatch::fire() {
  // Set before the cancel, so code woken by the cancellation already sees stalled() as true.
  stalled_ = true;
  stop_.cancel();
}

}  // namespace orrelin
