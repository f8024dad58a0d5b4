// What tests hand to JobTracker::startJob: the record of a job that starts, and work that a
// test holds running. The work says when a worker has taken it up, then waits until the
// test releases it (with the outcome to return) or until its context ends (returning the
// context's error). For tests that need a running job.
//
// Thread-safety: the work runs on the job's worker; the other methods may be called from
// any thread. Copies of the work share one state, which outlives the HeldWork if need be.
#ifndef ORRELIN_TESTS_SUPPORT_HELD_WORK_H_
#define ORRELIN_TESTS_SUPPORT_HELD_WORK_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "jobs/job.h"

namespace orrelin::testing {

// The record of a job of `kind` as it starts.
inline Job runningJob(std::string kind) {
  Job job;
  job.kind = std::move(kind);
  job.state = kJobRunning;
  job.message = "starting";
  job.startedAt = "2024-05-01T14:03:07Z";
  return job;
}

class HeldWork {
 public:
  std::function<Error(const Context&)> work() const {
    return [state = state_](const Context& context) {
      state->running.set();
      if (!state->released.wait(context)) return context.err();
      return state->outcome;  // written before `released` was set
    };
  }
  // Waits until a worker runs the work.
  void waitUntilRunning() const { (void)state_->running.wait(Context::background()); }
  // Lets the work return `outcome`.
  void release(Error outcome = Error::none()) {
    state_->outcome = std::move(outcome);
    state_->released.set();
  }

 private:
  struct State {
    Event running;
    Event released;
    Error outcome;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_HELD_WORK_H_
