#include "jobs/job_routes.h"

namespace orrelin {

void addJobRoutes(Router& router, JobTracker& jobs, const GuardConfig& guard) {
  router.handle(
      "GET /api/job",
      checkHost(Handler{[&jobs](ResponseWriter& w, Request& r) { jobs.getJob(w, r); }}, guard));
  router.handle(
      "POST /api/cancel",
      protect(Handler{[&jobs](ResponseWriter& w, Request& r) { jobs.cancelJob(w, r); }}, guard));
}

}  // namespace orrelin
