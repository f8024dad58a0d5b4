// An alarm: a call that a Clock makes once, at a time on its steady clock (Clock::alarmAt),
// held as an owned handle. Destroying the handle, or cancel(), calls the alarm off.
//
// Contract of every Clock's alarms:
//   - the call runs once, at its time or soon after, on a thread of the clock's (the real
//     clock: one timer thread for the process; a fake: the thread that moves it); it must be
//     short, must not throw and must not wait for other alarms;
//   - cancel() takes a pending call off; when the call is running at that moment it waits
//     until it returned, so that nothing the call uses may go before; from inside an alarm
//     call (its own or another's of the same clock) it does not wait, which would never end;
//   - after cancel() (or destruction) returned, the call has either run whole or never
//     starts.
//
// Thread-safety: one Alarm object is used by one thread at a time; different alarms of one
// clock may be set and cancelled from any threads.
#ifndef ORRELIN_BASE_ENV_ALARM_H_
#define ORRELIN_BASE_ENV_ALARM_H_

#include <functional>
#include <utility>

namespace orrelin {

class Alarm {
 public:
  // No alarm: cancel() does nothing.
  Alarm() = default;
  // For Clock implementations: `callOff` takes the call off the clock as cancel() promises;
  // it is invoked once, by cancel() or the destructor.
  explicit Alarm(std::function<void()> callOff) : callOff_(std::move(callOff)) {}
  ~Alarm() { cancel(); }
  Alarm(Alarm&& other) noexcept : callOff_(std::exchange(other.callOff_, nullptr)) {}
  // Calls this alarm off first, then takes over `other`'s.
  Alarm& operator=(Alarm&& other) noexcept {
    if (this != &other) {
      cancel();
      callOff_ = std::exchange(other.callOff_, nullptr);
    }
    return *this;
  }
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

  // Calls the alarm off (see above); later calls do nothing.
  void cancel() {
    if (std::function<void()> callOff = std::exchange(callOff_, nullptr)) callOff();
  }

 private:
  std::function<void()> callOff_;
};

}  // namespace orrelin

#endif  // ORRELIN_BASE_ENV_ALARM_H_
