#include "base/context.h"

#include <atomic>
#include <functional>

namespace orrelin {

struct Context::State {
  enum class StopReason { kNone, kCanceled, kDeadline };

  std::stop_source source;
  // Set once, before the stop is requested, by whoever stops the context first.
  std::atomic<StopReason> reason{StopReason::kNone};
  std::optional<SteadyClock::time_point> deadline;
  std::shared_ptr<State> parent;  // keeps the parent's source alive for the link below
  std::optional<std::stop_callback<std::function<void()>>> parentLink;
  // Declared last, so it is called off (and a running call waited for) before the rest goes.
  Alarm deadlineAlarm;

  void stop(StopReason why) {
    StopReason none = StopReason::kNone;
    reason.compare_exchange_strong(none, why);
    source.request_stop();
  }
};

Context Context::background() {
  // One shared root: nobody holds a handle to it, so it never stops.
  static const auto root = std::make_shared<State>();
  return Context(root);
}

bool Context::done() const { return state_->source.stop_requested(); }

Error Context::err() const {
  if (!state_->source.stop_requested()) return Error::none();
  if (state_->reason.load() == State::StopReason::kDeadline) {
    return Error(ErrorKind::kDeadline, kContextDeadlineExceeded);
  }
  return Error(ErrorKind::kCanceled, kContextCanceled);
}

std::stop_token Context::stopToken() const { return state_->source.get_token(); }

std::optional<SteadyClock::time_point> Context::deadline() const { return state_->deadline; }

std::pair<Context, CancelHandle> Context::child(const Context& parent, const Clock* clock,
                                                std::optional<SteadyClock::time_point> deadline) {
  auto state = std::make_shared<State>();
  State* const up = parent.state_.get();
  state->parent = parent.state_;
  state->deadline = up->deadline;
  const bool tighter = deadline && (!state->deadline || *deadline < *state->deadline);
  if (tighter) state->deadline = deadline;
  // The callback runs at once when the parent has stopped already. It refers to the states
  // by pointer: the callback is a member of the child state, so it is unregistered before
  // that state goes, and the child holds its parent.
  State* const own = state.get();
  state->parentLink.emplace(up->source.get_token(),
                            std::function<void()>([own, up] { own->stop(up->reason.load()); }));
  if (tighter && !own->source.stop_requested()) {
    if (*deadline <= clock->steadyNow()) {
      own->stop(State::StopReason::kDeadline);
    } else {
      // Weak: the alarm must not keep the context alive, and a context that goes while its
      // alarm runs is kept until the call returns.
      Result<Alarm> alarm = clock->alarmAt(*deadline, [weak = std::weak_ptr<State>(state)] {
        if (const std::shared_ptr<State> s = weak.lock()) s->stop(State::StopReason::kDeadline);
      });
      if (alarm.ok()) {
        own->deadlineAlarm = std::move(alarm).value();
      } else {
        own->stop(State::StopReason::kDeadline);
      }
    }
  }
  return {Context(state), CancelHandle(state)};
}

void CancelHandle::cancel() const {
  if (state_) state_->stop(Context::State::StopReason::kCanceled);
}

std::pair<Context, CancelHandle> withCancel(const Context& parent) {
  return Context::child(parent, nullptr, std::nullopt);
}

std::pair<Context, CancelHandle> withDeadline(const Context& parent, const Clock& clock,
                                              SteadyClock::time_point deadline) {
  return Context::child(parent, &clock, deadline);
}

std::pair<Context, CancelHandle> withTimeout(const Context& parent, const Clock& clock,
                                             SteadyClock::duration timeout) {
  return withDeadline(parent, clock, clock.steadyNow() + timeout);
}

}  // namespace orrelin
