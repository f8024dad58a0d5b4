#include <map>

#include "base/time_stamp.h"
#include "jobs/job.h"
#include "service/app.h"

namespace orrelin {

Error App::setJobLocked(Job job) {
  if (currentJob.state == kJobRunning) return Error(kJobBusy);
  currentJob = std::move(job);
  return Error();
}

Error App::setJob(Job job) {
  std::lock_guard lock(mu);
  return setJobLocked(std::move(job));
}

void App::updateJob(const std::function<void(Job&)>& change) {
  std::lock_guard lock(mu);
  change(currentJob);
}

void App::finishJob(const Error& outcome) {
  const std::string finishedAt = nowRfc3339();
  std::lock_guard lock(mu);
  currentJob.finishedAt = finishedAt;
  if (outcome) {
    currentJob.state = kJobFailed;
    currentJob.message = outcome.text();
  } else {
    currentJob.state = kJobCompleted;
    currentJob.message = kJobDoneMessage;
  }
}

void App::clearCancel(const CancelHandle& own) {
  std::lock_guard lock(mu);
  if (cancel == own) cancel = CancelHandle();
}

Job App::jobSnapshot() const {
  std::lock_guard lock(mu);
  return currentJob;
}

Error App::startJob(Job job, std::function<Error(const Context&)> work) {
  auto [context, handle] = withCancel(Context::background());
  {
    std::lock_guard lock(mu);
    if (Error e = setJobLocked(std::move(job))) return e;
    cancel = handle;
  }
  auto run = [this, context = context, handle = handle, work = std::move(work)] {
    const Error outcome = work(context);
    finishJob(outcome);
    clearCancel(handle);
  };
  std::jthread previous;
  {
    std::lock_guard lock(workerMu);
    previous = std::move(worker);
    worker = std::jthread(std::move(run));
  }
  // The previous worker has recorded its outcome already (the slot was free); joining only
  // waits for its last instructions.
  return Error();
}

void App::getJob(ResponseWriter& w, Request&) { writeJSON(w, jobSnapshot()); }

void App::cancelJob(ResponseWriter& w, Request&) {
  CancelHandle handle;
  {
    std::lock_guard lock(mu);
    handle = cancel;
  }
  if (!handle) {
    respondError(w, Error(kNoActiveJob), 400);
    return;
  }
  handle.cancel();
  writeJSON(w, std::map<std::string, std::string>{{"status", "stopping"}});
}

}  // namespace orrelin
