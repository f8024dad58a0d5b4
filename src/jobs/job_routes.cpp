#include "jobs/job_routes.h"

namespace orrelin {

void addJobRoutes(Router& router, JobTracker& jobs, const GuardConfig& guard) {
  // Both only copy under the tracker's lock (a cancel stops a context, nothing more), so
  // they answer on the server's I/O thread.
  Handler getJob{[&jobs](ResponseWriter& w, Request& r) { jobs.getJob(w, r); }};
  getJob.runsInline = true;
  Handler cancelJob{[&jobs](ResponseWriter& w, Request& r) { jobs.cancelJob(w, r); }};
  cancelJob.runsInline = true;
  router.handle("GET /api/job", checkHost(std::move(getJob), guard));
  router.handle("POST /api/cancel", protect(std::move(cancelJob), guard));
}

}  // namespace orrelin
