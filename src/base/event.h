// A one-time event that threads wait for within a Context: set once, then every wait, past
// and future, returns at once.
//
// Thread-safety: every method may be called from any thread.
#ifndef ORRELIN_BASE_EVENT_H_
#define ORRELIN_BASE_EVENT_H_

#include <condition_variable>
#include <mutex>

#include "base/context.h"

namespace orrelin {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Sets the event and wakes every waiter; later calls have no effect. What the setter
  // wrote before set() is visible to a waiter that wait() answered true.
  void set();
  bool isSet() const;

  // Waits until the event is set or the context ends (stopped, or its deadline passed).
  // True when the event is set; false when the context ended first, and context.err()
  // then says why.
  bool wait(const Context& context) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any changed_;
  bool set_ = false;
};

}  // namespace orrelin

#endif  // ORRELIN_BASE_EVENT_H_
