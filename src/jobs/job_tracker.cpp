/*
 * Runs one job at a time on a worker thread and keeps its record for readers on other threads.
 * startJob claims the record; the worker then runs the work, records the outcome and drops its
 * cancel handle, in that order. Published progress takes a side path through an atomic: updateJob
 * and finishJob move it into the record, snapshot only into its copy. A version number rises with
 * the changes, so that a reader can tell whether its copy is stale.
 */
#include "jobs/job_tracker.h"

#include "base/time_stamp.h"

namespace orrelin {

JobTracker::JobTracker(const Clock& clock, ThreadLauncher& threads)
    : clock_(clock), threads_(threads) {}

JobTracker::~JobTracker() { shutdown(); }

void JobTracker::updateJob(const std::function<void(Job&)>& change) {
  MutexLock lock(mu_);
  takeProgress();
  change(currentJob_);
  changed();
}

void JobTracker::publishProgress(std::int64_t progress) {
  // The value goes in before the version rises, so whoever reads the new version also finds this
  // progress or a newer one.
  progress_.store(progress, std::memory_order_relaxed);
  changed();
}

void JobTracker::takeProgress() {
  const std::int64_t published = progress_.exchange(kNoProgress, std::memory_order_relaxed);
  if (published != kNoProgress) currentJob_.progress = published;
}

void JobTracker::finishJob(const Error& outcome) {
  const std::string finishedAt = timeStamp();
  MutexLock lock(mu_);
  takeProgress();
  currentJob_.finishedAt = finishedAt;
  if (outcome) {
    currentJob_.state = kJobFailed;
    currentJob_.message = outcome.text();
  } else {
    currentJob_.state = kJobCompleted;
    currentJob_.message = doneMessage_.empty() ? kJobDoneMessage : std::move(doneMessage_);
  }
  changed();
  doneMessage_.clear();
}

void JobTracker::setDoneMessage(std::string message) {
  MutexLock lock(mu_);
  doneMessage_ = std::move(message);
}

void JobTracker::clearCancel(const CancelHandle& own) {
  MutexLock lock(mu_);
  if (cancel_ == own) cancel_ = CancelHandle();
}

Job JobTracker::snapshot() const {
  std::uint64_t version = 0;
  return snapshot(version);
}

Job JobTracker::snapshot(std::uint64_t& version) const {
  MutexLock lock(mu_);
  // Read before the progress, so a publish in between pairs a newer value with an older number: 7
  // is read, progress 50 raises it to 8, and the copy holds 50 under 7. The next poll sees 8 and
  // encodes again; the other order could label an old value as current.
  version = version_.load(std::memory_order_acquire);
  Job copy = currentJob_;
  const std::int64_t published = progress_.load(std::memory_order_relaxed);
  if (published != kNoProgress) copy.progress = published;
  return copy;
}

std::string JobTracker::timeStamp() const { return rfc3339Local(clock_.systemNow()); }

Error JobTracker::startJob(Job job, std::function<Error(const Context&)> work) {
  auto [context, handle] = withCancel(Context::background());
  {
    MutexLock lock(mu_);
    if (closed_) return Error(ErrorKind::kUnavailable, "the service is stopping");
    if (currentJob_.state == kJobRunning) return Error(ErrorKind::kBusy, kJobBusy);
    currentJob_ = std::move(job);
    progress_.store(kNoProgress, std::memory_order_relaxed);
    changed();
    doneMessage_.clear();
    cancel_ = handle;
  }
  auto run = [this, context = context, handle = handle, work = std::move(work)] {
    const Error outcome = work(context);
    finishJob(outcome);
    clearCancel(handle);
  };
  Result<std::jthread> started = threads_.startThread(std::move(run));
  if (!started.ok()) {
    finishJob(started.error());
    clearCancel(handle);
    return started.error();
  }
  // Declared outside the block so that its destructor joins the old thread after workerMu_ is
  // released.
  std::jthread previous;
  {
    MutexLock lock(workerMu_);
    previous = std::move(worker_);
    worker_ = std::move(started).value();
  }
  // The previous worker has recorded its outcome already (the slot was free); joining it
  // here only waits for its last instructions.
  return Error::none();
}

void JobTracker::waitForWorker() {
  std::jthread current;
  {
    MutexLock lock(workerMu_);
    current = std::move(worker_);
  }
  // Joins here, outside the lock.
}

void JobTracker::shutdown() {
  CancelHandle running;
  {
    MutexLock lock(mu_);
    closed_ = true;
    // Copied under the lock and cancelled after it, so that nothing the cancel sets off runs with
    // mu_ held.
    running = cancel_;
  }
  running.cancel();
  waitForWorker();
}

Error JobTracker::cancelJob() {
  CancelHandle handle;
  {
    MutexLock lock(mu_);
    handle = cancel_;
  }
  if (!handle) return Error(ErrorKind::kInvalid, kNoActiveJob);
  handle.cancel();
  return Error::none();
}

}  // namespace orrelin
