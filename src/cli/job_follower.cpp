/*
 * A single loop shows the current record, waits, deals with a Ctrl-C if one came, and fetches the
 * next record. The state is checked before the wait, so a job that has ended costs no pause.
 */
#include "cli/job_follower.h"

#include "cli/api_records.h"

namespace orrelin::cli {
namespace {

// A failed call is passed on with its own error kind; an answer with an error status becomes a new
// error that names the request.
Result<Job> fetchJob(Api& api) {
  Result<ApiAnswer> answer = api.get("/api/job");
  if (!answer.ok()) return answer.error();
  if (!answer->ok()) {
    return Error("GET /api/job: " + errorText(answer->status, answer->body));
  }
  return decodeJob(answer->body);
}

// Message and progress change while a job runs, so only the kind and start time identify it.
bool sameJob(const Job& a, const Job& b) { return a.kind == b.kind && a.startedAt == b.startedAt; }

}  // namespace

Result<Followed> followJob(Api& api, Interrupts& interrupts, JobView& view,
                           const FollowPolicy& policy) {
  // Read before the first fetch, so a Ctrl-C during that fetch already counts.
  int seen = interrupts.count();
  bool warned = false;
  bool cancelled = false;
  Result<Job> first = fetchJob(api);
  if (!first.ok()) return first.error();
  Followed followed{std::move(first.value())};
  for (;;) {
    view.update(followed.job);
    if (followed.job.state != kJobRunning) break;

    interrupts.waitFor(policy.pollInterval, seen);
    const int now = interrupts.count();
    // Several presses between two looks are met as one.
    if (now != seen && !cancelled) {
      seen = now;
      if (policy.onInterrupt == OnInterrupt::kStopFollowing) {
        followed.stopped = true;
        break;
      }
      if (policy.onInterrupt == OnInterrupt::kWarnThenCancel && !warned) {
        warned = true;
        view.note(policy.warning);
      } else {
        cancelled = true;
        view.note(policy.cancelling);
        // "No running job" means it has just ended: the next record shows how.
        Result<ApiAnswer> answer = api.post("/api/cancel", "");
        if (!answer.ok()) {
          view.close();
          return answer.error();
        }
      }
    }
    // Also needed once a cancel was sent: a later press skips the block above, and with an
    // outdated count waitFor() would return at once on each round.
    seen = now;

    Result<Job> next = fetchJob(api);
    if (!next.ok()) {
      view.close();  // what follows the display starts on a line of its own
      return next.error();
    }
    if (!sameJob(next.value(), followed.job)) {
      view.close();
      return Error("операцию сменила другая: " + next->message);
    }
    followed.job = std::move(next.value());
  }
  view.close();
  return followed;
}

}  // namespace orrelin::cli
