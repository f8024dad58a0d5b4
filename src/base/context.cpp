#include "base/context.h"

#include <algorithm>
#include <functional>

namespace orrelin {

struct Context::State {
  std::stop_source source;
  std::optional<SteadyClock::time_point> deadline;
  std::shared_ptr<State> parent;  // keeps the parent's source alive for the link below
  std::optional<std::stop_callback<std::function<void()>>> parentLink;
};

Context Context::background() {
  // One shared root: nobody holds a handle to it, so it never stops.
  static const auto root = std::make_shared<State>();
  return Context(root);
}

bool Context::done() const {
  if (state_->source.stop_requested()) return true;
  return state_->deadline && SteadyClock::now() >= *state_->deadline;
}

Error Context::err() const {
  if (state_->source.stop_requested()) return Error(ErrorKind::kCanceled, kContextCanceled);
  if (state_->deadline && SteadyClock::now() >= *state_->deadline) {
    return Error(ErrorKind::kDeadline, kContextDeadlineExceeded);
  }
  return Error::none();
}

std::stop_token Context::stopToken() const { return state_->source.get_token(); }

std::optional<SteadyClock::time_point> Context::deadline() const { return state_->deadline; }

std::pair<Context, CancelHandle> Context::child(const Context& parent,
                                                std::optional<SteadyClock::time_point> deadline) {
  auto state = std::make_shared<State>();
  state->parent = parent.state_;
  state->deadline = parent.state_->deadline;
  if (deadline)
    state->deadline = state->deadline ? std::min(*state->deadline, *deadline) : deadline;
  // The callback runs at once when the parent has stopped already. It refers to the child's
  // source by pointer: the callback is a member of the child state, so it is unregistered
  // before that source is destroyed.
  std::stop_source* own = &state->source;
  state->parentLink.emplace(parent.state_->source.get_token(),
                            std::function<void()>([own] { own->request_stop(); }));
  return {Context(state), CancelHandle(state)};
}

void CancelHandle::cancel() const {
  if (state_) state_->source.request_stop();
}

std::pair<Context, CancelHandle> withCancel(const Context& parent) {
  return Context::child(parent, std::nullopt);
}

std::pair<Context, CancelHandle> withDeadline(const Context& parent,
                                              SteadyClock::time_point deadline) {
  return Context::child(parent, deadline);
}

std::pair<Context, CancelHandle> withTimeout(const Context& parent, SteadyClock::duration timeout) {
  return Context::child(parent, SteadyClock::now() + timeout);
}

}  // namespace orrelin
