// The job tracker: the one current job (a download or a restore) that workers report
// into, read as a copy and cancelled through its handle. It knows no kind of job: whoever
// starts one hands it the new record and the work to run.
//
// Thread-safety: every method may be called from any thread. mu_ is held only for copies
// and assignments of the record and the cancel handle; the worker thread is started and
// joined outside it.
#ifndef ORRELIN_JOBS_JOB_TRACKER_H_
#define ORRELIN_JOBS_JOB_TRACKER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/env/clock.h"
#include "base/env/threads.h"
#include "base/error.h"
#include "base/mutex.h"
#include "jobs/job.h"

namespace orrelin {

class JobTracker {
 public:
  // `clock` and `threads` must outlive the tracker.
  JobTracker(const Clock& clock, ThreadLauncher& threads);
  // shutdown().
  ~JobTracker();
  JobTracker(const JobTracker&) = delete;
  JobTracker& operator=(const JobTracker&) = delete;

  // Applies `change` to the record under the lock; it must be short, must not block and
  // must not call back into the tracker.
  void updateJob(const std::function<void(Job&)>& change) EXCLUDES(mu_);
  // Sets the running job's progress without taking the lock, so that a worker that reports
  // many times a second (every piece of a download) never holds up a reader of the record,
  // nor waits for one. From the job's worker only, before its outcome is recorded; a later
  // updateJob sees the value and may change it.
  void publishProgress(std::int64_t progress);
  // Records the outcome: "completed" with "Операция завершена" (or the running job's done
  // message, when its work set one), or "failed" with the error's text; finishedAt becomes
  // the current time stamp.
  void finishJob(const Error& outcome) EXCLUDES(mu_);
  // For the running job's work, before it returns: the text that its success records instead
  // of "Операция завершена", when the work did something else than its start said (a
  // download that found its checked file already there). The next start forgets it.
  void setDoneMessage(std::string message) EXCLUDES(mu_);
  // Clears the stored cancel handle only if it is still `own`, so that a newer job's handle
  // survives an older worker's late clearing.
  void clearCancel(const CancelHandle& own) EXCLUDES(mu_);
  // A copy of the record.
  Job snapshot() const EXCLUDES(mu_);
  // The same, with the record's version: the copy is at least as new as that version.
  Job snapshot(std::uint64_t& version) const EXCLUDES(mu_);
  // A number that grows with every change of the record (published progress included), read
  // without the lock: while it stays the same, so does the record.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }
  // The current time in the form of the record's time stamps.
  std::string timeStamp() const;

  // Starts a job: claims the slot with `job` (the whole record is replaced) and stores the
  // new job's cancel handle in one hold of the lock, then runs `work` on a new worker thread
  // with a context that depends on no request. The worker records work's outcome with
  // finishJob and then clears its handle. Fails with kBusy ("другая операция уже
  // выполняется"), changing and starting nothing, while a job is running. When the worker
  // thread cannot be started, the claim is rolled back as a failed job (its message is the
  // reason) and the error (kUnavailable) is returned; nothing stays "running".
  Error startJob(Job job, std::function<Error(const Context&)> work) EXCLUDES(mu_, workerMu_);

  // Waits until the current worker, if any, has ended (its outcome is recorded then).
  void waitForWorker() EXCLUDES(workerMu_);
  // Refuses every later start, cancels the running job and waits for its worker.
  void shutdown() EXCLUDES(mu_, workerMu_);

  // Asks the running job to stop: its context is cancelled and its worker records the
  // outcome. Fails with kInvalid ("нет активной операции") when no job holds a cancel handle
  // (none runs, or its worker has ended). Never blocks.
  Error cancelJob() EXCLUDES(mu_);

 private:
  const Clock& clock_;
  ThreadLauncher& threads_;

  // Moves a published progress into the record.
  void takeProgress() REQUIRES(mu_);
  void changed() { version_.fetch_add(1, std::memory_order_release); }

  mutable Mutex mu_;
  Job currentJob_ GUARDED_BY(mu_);
  // The running job's progress as last published, not yet in currentJob_; kNoProgress: none.
  static constexpr std::int64_t kNoProgress = -1;
  std::atomic<std::int64_t> progress_{kNoProgress};
  // Raised after each change of currentJob_ (under mu_) and of progress_.
  std::atomic<std::uint64_t> version_{0};
  std::string doneMessage_ GUARDED_BY(mu_);  // empty: kJobDoneMessage
  CancelHandle cancel_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;

  // The job worker; replaced (and the old one joined) when the next job starts.
  Mutex workerMu_;
  std::jthread worker_ GUARDED_BY(workerMu_);
};

}  // namespace orrelin

#endif  // ORRELIN_JOBS_JOB_TRACKER_H_
