// Follows the service's current job to its end: polls GET /api/job, hands each record to a
// view, and meets Ctrl-C as the command wants it met.
#ifndef ORRELIN_CLI_JOB_FOLLOWER_H_
#define ORRELIN_CLI_JOB_FOLLOWER_H_

#include <chrono>
#include <string>

#include "base/error.h"
#include "cli/api.h"
#include "cli/interrupts.h"
#include "cli/job_view.h"
#include "jobs/job.h"

namespace orrelin::cli {

inline constexpr std::chrono::milliseconds kPollInterval{250};

enum class OnInterrupt {
  // The first Ctrl-C cancels the job (POST /api/cancel); following goes on to its end.
  kCancel,
  // The first Ctrl-C shows `warning`; the second cancels the job.
  kWarnThenCancel,
  // The first Ctrl-C stops following; the job goes on.
  kStopFollowing,
};

struct FollowPolicy {
  OnInterrupt onInterrupt = OnInterrupt::kStopFollowing;
  std::string warning;     // kWarnThenCancel: shown at the first Ctrl-C (ends with a line feed)
  std::string cancelling;  // shown when the cancel is sent (ends with a line feed)
  std::chrono::milliseconds pollInterval = kPollInterval;
};

struct Followed {
  Job job;               // the last record seen
  bool stopped = false;  // following stopped at a Ctrl-C while the job still ran
};

// Follows the job that GET /api/job reports now until its state is no longer "running"; a
// job that has ended already is handed to the view once. Interrupts count only once the
// caller has called interrupts.catchInterrupts(); those that came before the call are not
// taken for a request. Later Ctrl-C while a cancel is awaited are ignored. Fails when the
// service cannot be reached (kUnavailable), answers what cannot be read, or reports another
// job than the one followed (one that a client started after this one ended).
Result<Followed> followJob(Api& api, Interrupts& interrupts, JobView& view,
                           const FollowPolicy& policy);

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_JOB_FOLLOWER_H_
