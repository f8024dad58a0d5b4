// The clocks, as a seam: the steady clock that bounds waits and cache ages, and the system
// clock that time stamps and file names are made from; and alarms on the steady clock
// (alarm.h), which pauses and watches for stalled transfers are built on. Tests hand in a
// FakeClock, whose alarms go off when the test moves it.
//
// Thread-safety: implementations may be called from any thread.
#ifndef ORRELIN_BASE_ENV_CLOCK_H_
#define ORRELIN_BASE_ENV_CLOCK_H_

#include <chrono>
#include <functional>

#include "base/env/alarm.h"
#include "base/error.h"

namespace orrelin {

using SteadyClock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyClock::time_point steadyNow() const = 0;
  virtual SystemClock::time_point systemNow() const = 0;
  // Calls `fire` once when steadyNow() reaches `when` (at once, on the clock's thread, for a
  // time that has passed), by the contract of alarm.h. Fails (kUnavailable) only when the
  // clock cannot start the thread its alarms run on; nothing is set then.
  virtual Result<Alarm> alarmAt(SteadyClock::time_point when, std::function<void()> fire) const = 0;
};

// The real clocks; lives for the whole process. Its alarms run on one thread of their own,
// started with the first alarm and left running until the process ends.
const Clock& realClock();

}  // namespace orrelin

#endif  // ORRELIN_BASE_ENV_CLOCK_H_
