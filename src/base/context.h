// Cancellation context: the one cancellation mechanism of the service.
//
// A Context carries a stop token and an optional deadline on the steady clock. Children made
// with withCancel/withTimeout stop when their parent stops and inherit the earlier of the two
// deadlines. A deadline does not request a stop by itself: code that waits (the process layer,
// the HTTP client) uses deadline() as its time-out and the stop token to wake at once.
//
// Thread-safety: a Context and a CancelHandle are cheap shared handles; copies may be used
// and cancelled from any thread at the same time.
#ifndef ORRELIN_BASE_CONTEXT_H_
#define ORRELIN_BASE_CONTEXT_H_

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/env/clock.h"
#include "base/error.h"

namespace orrelin {

inline constexpr const char* kContextCanceled = "context canceled";
inline constexpr const char* kContextDeadlineExceeded = "context deadline exceeded";

class CancelHandle;

class Context {
 public:
  // A context that is never cancelled and has no deadline.
  static Context background();

  // True once the context was cancelled (itself or through a parent) or its deadline passed.
  bool done() const;
  // No error while the context runs; after it, "context canceled" (kind kCanceled) or
  // "context deadline exceeded" (kind kDeadline).
  Error err() const;

  std::stop_token stopToken() const;
  std::optional<SteadyClock::time_point> deadline() const;

 private:
  struct State;
  friend class CancelHandle;
  friend std::pair<Context, CancelHandle> withCancel(const Context&);
  friend std::pair<Context, CancelHandle> withDeadline(const Context&, SteadyClock::time_point);
  friend std::pair<Context, CancelHandle> withTimeout(const Context&, SteadyClock::duration);
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static std::pair<Context, CancelHandle> child(const Context& parent,
                                                std::optional<SteadyClock::time_point> deadline);

  std::shared_ptr<State> state_;
};

// Cancels the context it was made with. Invoking it any number of times, from any thread,
// also after the work has ended, is safe; only the first invocation has an effect. Two
// handles are equal when they cancel the same context; an empty handle equals no other.
class CancelHandle {
 public:
  CancelHandle() = default;
  void cancel() const;
  explicit operator bool() const { return state_ != nullptr; }
  friend bool operator==(const CancelHandle& a, const CancelHandle& b) {
    return a.state_ == b.state_;
  }

 private:
  friend class Context;
  explicit CancelHandle(std::shared_ptr<Context::State> state) : state_(std::move(state)) {}
  std::shared_ptr<Context::State> state_;
};

std::pair<Context, CancelHandle> withCancel(const Context& parent);
std::pair<Context, CancelHandle> withDeadline(const Context& parent,
                                              SteadyClock::time_point deadline);
std::pair<Context, CancelHandle> withTimeout(const Context& parent, SteadyClock::duration timeout);

}  // namespace orrelin

#endif  // ORRELIN_BASE_CONTEXT_H_
