// A condition variable for the annotated Mutex (base/mutex.h), so that clang's
// -Wthread-safety checks waits as it checks the rest: every wait must be called with the
// mutex held, holds it again when it returns, and runs its predicate with it held.
// Predicates that read guarded fields say so: `[this]() REQUIRES(mu_) { return done_; }`.
//
// Thread-safety: notifyOne/notifyAll from any thread, with or without the mutex held.
#ifndef ORRELIN_BASE_COND_VAR_H_
#define ORRELIN_BASE_COND_VAR_H_

#include <chrono>
#include <condition_variable>
#include <stop_token>
#include <utility>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace orrelin {

class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Waits until `done()` holds.
  template <class Predicate>
  void wait(Mutex& mu, Predicate done) REQUIRES(mu) {
    cv_.wait(mu, std::move(done));
  }

  // Waits until `done()` holds or `stop` is requested; returns done().
  template <class Predicate>
  bool wait(Mutex& mu, std::stop_token stop, Predicate done) REQUIRES(mu) {
    return cv_.wait(mu, std::move(stop), std::move(done));
  }

  // Waits until `done()` holds or `bound` has passed on the steady clock; returns done().
  // For bounds that are not deadlines of the work: an idle worker's time-out, a test's
  // safety net.
  template <class Rep, class Period, class Predicate>
  bool waitFor(Mutex& mu, std::chrono::duration<Rep, Period> bound, Predicate done) REQUIRES(mu) {
    return cv_.wait_for(mu, bound, std::move(done));
  }

  // Waits until `done()` holds or the steady clock reaches `when`; returns done(). For the
  // real clock's own alarm thread, which every other deadline is kept by.
  template <class Predicate>
  bool waitUntil(Mutex& mu, std::chrono::steady_clock::time_point when, Predicate done)
      REQUIRES(mu) {
    return cv_.wait_until(mu, when, std::move(done));
  }

  void notifyOne() noexcept { cv_.notify_one(); }
  void notifyAll() noexcept { cv_.notify_all(); }

 private:
  std::condition_variable_any cv_;
};

}  // namespace orrelin

#endif  // ORRELIN_BASE_COND_VAR_H_
