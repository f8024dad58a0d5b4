// The routes of the job tracker.
#ifndef ORRELIN_JOBS_JOB_ROUTES_H_
#define ORRELIN_JOBS_JOB_ROUTES_H_

#include "jobs/job_tracker.h"
#include "service/router.h"
#include "service/session_guard.h"

namespace orrelin {

// GET /api/job (open) and POST /api/cancel (guarded); `jobs` must outlive the router.
void addJobRoutes(Router& router, JobTracker& jobs, const GuardConfig& guard);

}  // namespace orrelin

#endif  // ORRELIN_JOBS_JOB_ROUTES_H_
