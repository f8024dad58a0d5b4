// The routes of the job tracker, and the answer every route that starts a job gives.
#ifndef ORRELIN_JOBS_JOB_ROUTES_H_
#define ORRELIN_JOBS_JOB_ROUTES_H_

#include "base/error.h"
#include "jobs/job_start.h"
#include "jobs/job_tracker.h"
#include "service/response_writer.h"
#include "service/router.h"
#include "service/session_guard.h"

namespace orrelin {

// GET /api/job (open) and POST /api/cancel (guarded); `jobs` must outlive the router.
void addJobRoutes(Router& router, JobTracker& jobs, const GuardConfig& guard);

// The HTTP status of a start that startJob refused: 409 while another job runs, else 500.
int startFailureStatus(const Error& notStarted);

// Starts `start` on `jobs` and answers {"started": <its subject>}, or the refusal with its
// text and startFailureStatus. The start routes' one way of starting a job.
void startJobAndAnswer(ResponseWriter& w, JobTracker& jobs, JobStart start);

}  // namespace orrelin

#endif  // ORRELIN_JOBS_JOB_ROUTES_H_
