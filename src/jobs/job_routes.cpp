#include "jobs/job_routes.h"

#include <map>
#include <string>

namespace orrelin {

void addJobRoutes(Router& router, JobTracker& jobs, const GuardConfig& guard) {
  // Both only copy under the tracker's lock (a cancel stops a context, nothing more), so
  // they answer on the server's I/O thread.
  Handler getJob{[&jobs](ResponseWriter& w, Request&) { writeJSON(w, jobs.snapshot()); }};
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
