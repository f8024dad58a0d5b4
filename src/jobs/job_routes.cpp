#include "jobs/job_routes.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/mutex.h"

namespace orrelin {
namespace {

// The JSON of the job record, encoded again only once the record has changed: the route is
// polled, and most polls find the record as the last one did. Thread-safe.
class JobAnswer {
 public:
  explicit JobAnswer(const JobTracker& jobs) : jobs_(jobs) {}

  std::string body() EXCLUDES(mu_) {
    const std::uint64_t now = jobs_.version();
    {
      MutexLock lock(mu_);
      if (version_ == now) return body_;
    }
    std::uint64_t version = 0;
    std::string body = json::encode(jobs_.snapshot(version));
    MutexLock lock(mu_);
    // A slower request that took an older copy leaves a newer answer in place.
    if (!version_ || *version_ <= version) {
      version_ = version;
      body_ = body;
    }
    return body;
  }

 private:
  const JobTracker& jobs_;
  Mutex mu_;
  std::optional<std::uint64_t> version_ GUARDED_BY(mu_);  // the record's, at least, in body_
  std::string body_ GUARDED_BY(mu_);
};

}  // namespace

void addJobRoutes(Router& router, JobTracker& jobs, const GuardConfig& guard) {
  // Both only copy under the tracker's lock (a cancel stops a context, nothing more), so
  // they answer on the server's I/O thread.
  Handler getJob{[answer = std::make_shared<JobAnswer>(jobs)](ResponseWriter& w, Request&) {
    writeEncodedJSON(w, answer->body());
  }};
  getJob.runsInline = true;
  Handler cancelJob{[&jobs](ResponseWriter& w, Request&) {
    if (Error e = jobs.cancelJob()) {
      respondError(w, e, 400);
      return;
    }
    writeJSON(w, std::map<std::string, std::string>{{"status", "stopping"}});
  }};
  cancelJob.runsInline = true;
  router.handle("GET /api/job", checkHost(std::move(getJob), guard));
  router.handle("POST /api/cancel", protect(std::move(cancelJob), guard));
}

int startFailureStatus(const Error& notStarted) {
  return notStarted.is(ErrorKind::kBusy) ? 409 : 500;
}

void startJobAndAnswer(ResponseWriter& w, JobTracker& jobs, JobStart start) {
  if (Error notStarted = jobs.startJob(std::move(start.job), std::move(start.work))) {
    respondError(w, notStarted, startFailureStatus(notStarted));
    return;
  }
  writeJSON(w, std::map<std::string, std::string>{{"started", start.subject}});
}

}  // namespace orrelin
