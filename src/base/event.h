// A one-time event that threads wait for within a Context: set once, then every wait, past
// and future, returns at once.
//
// Thread-safety: every method may be called from any thread.
#ifndef ORRELIN_BASE_EVENT_H_
#define ORRELIN_BASE_EVENT_H_

#include "base/cond_var.h"
#include "base/context.h"
#include "base/mutex.h"

namespace orrelin {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Sets the event and wakes every waiter; later calls have no effect. What the setter
  // wrote before set() is visible to a waiter that wait() answered true.
  void set() EXCLUDES(mu_);
  bool isSet() const EXCLUDES(mu_);

  // Waits until the event is set or the context ends (stopped, or its deadline passed).
  // True when the event is set; false when the context ended first, and context.err()
  // then says why.
  bool wait(const Context& context) const EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  mutable CondVar changed_;
  bool set_ GUARDED_BY(mu_) = false;
};

}  // namespace orrelin

#endif  // ORRELIN_BASE_EVENT_H_
