/*
 * Guards one flag with a mutex; waiters sleep on a condition variable that the context's stop
 * token also wakes.
 */
#include "base/event.h"

namespace orrelin {

void Event::set() {
  {
    MutexLock lock(mu_);
    set_ = true;
  }
  // Notified after the mutex is released, so a woken waiter can take it at once.
  changed_.notifyAll();
}

bool Event::isSet() const {
  MutexLock lock(mu_);
  return set_;
}

bool Event::wait(const Context& context) const {
  MutexLock lock(mu_);
  return changed_.wait(mu_, context.stopToken(), [this]() REQUIRES(mu_) { return set_; });
}

}  // namespace orrelin
