#include "base/event.h"

namespace orrelin {

void Event::set() {
  {
    std::lock_guard lock(mu_);
    set_ = true;
  }
  changed_.notify_all();
}

bool Event::isSet() const {
  std::lock_guard lock(mu_);
  return set_;
}

bool Event::wait(const Context& context) const {
  std::unique_lock lock(mu_);
  const std::stop_token stop = context.stopToken();
  const auto isSet = [this] { return set_; };
  if (const auto deadline = context.deadline()) {
    // The deadline is on the steady clock, as every Context deadline.
    return changed_.wait_until(lock, stop, *deadline, isSet);
  }
  return changed_.wait(lock, stop, isSet);
}

}  // namespace orrelin
