// Cancellation context: the one cancellation mechanism of the service.
//
// A Context carries a stop token and an optional deadline. Children made with withCancel,
// withDeadline and withTimeout stop when their parent stops and inherit the earlier of the
// two deadlines. A deadline is kept by an alarm on the Clock it was made with: when the clock
// reaches it, the context stops itself, exactly as a cancel would, and err() then says
// "context deadline exceeded". Code that waits therefore needs only the stop token, and a
// fake clock moved past a deadline ends the context at that moment.
//
// Ownership: the clock a deadline was made with must outlive the context and all its copies.
// Thread-safety: a Context and a CancelHandle are cheap shared handles; copies may be used
// and cancelled from any thread at the same time. The stop callbacks of a context whose
// deadline passes run on the clock's alarm thread, so they must be short (alarm.h); and the
// last copy of a context with a deadline waits, as it goes, for such a stop that is running,
// so it must not be dropped under a lock that the context's stop callbacks take.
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

  // True once the context was stopped: cancelled, or its deadline passed (itself or through
  // a parent).
  bool done() const;
  // No error while the context runs; after it, why it stopped first: "context canceled"
  // (kind kCanceled) or "context deadline exceeded" (kind kDeadline).
  Error err() const;

  // Requested when the context stops, for whatever reason.
  std::stop_token stopToken() const;
  // The deadline, on the clock it was made with; for reading only (the context keeps it).
  std::optional<SteadyClock::time_point> deadline() const;

 private:
  struct State;
  friend class CancelHandle;
  friend std::pair<Context, CancelHandle> withCancel(const Context&);
  friend std::pair<Context, CancelHandle> withDeadline(const Context&, const Clock&,
                                                       SteadyClock::time_point);
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static std::pair<Context, CancelHandle> child(const Context& parent, const Clock* clock,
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
// Stops at `deadline` on `clock` (at once when that has passed already). When the clock
// cannot set the alarm that keeps the deadline (it cannot start its thread), the context is
// stopped at once as if the deadline had passed: a bound that cannot be kept starts nothing.
std::pair<Context, CancelHandle> withDeadline(const Context& parent, const Clock& clock,
                                              SteadyClock::time_point deadline);
// withDeadline at clock.steadyNow() + timeout.
std::pair<Context, CancelHandle> withTimeout(const Context& parent, const Clock& clock,
                                             SteadyClock::duration timeout);

}  // namespace orrelin

#endif  // ORRELIN_BASE_CONTEXT_H_
