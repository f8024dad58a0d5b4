// The clocks, as a seam: the steady clock that bounds waits and cache ages, and the system
// clock that time stamps and file names are made from. Tests hand in a FakeClock.
//
// Thread-safety: implementations may be called from any thread.
#ifndef ORRELIN_BASE_ENV_CLOCK_H_
#define ORRELIN_BASE_ENV_CLOCK_H_

#include <chrono>

namespace orrelin {

using SteadyClock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyClock::time_point steadyNow() const = 0;
  virtual SystemClock::time_point systemNow() const = 0;
};

// The real clocks; lives for the whole process.
const Clock& realClock();

}  // namespace orrelin

#endif  // ORRELIN_BASE_ENV_CLOCK_H_
