// A job ready to start: what a component hands over once a request has passed its checks.
// The tracker runs it (JobTracker::startJob); the subject names what was started in the
// answer.
#ifndef ORRELIN_JOBS_JOB_START_H_
#define ORRELIN_JOBS_JOB_START_H_

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "jobs/job.h"

namespace orrelin {

struct JobStart {
  Job job;  // the record the job begins with (state kJobRunning)
  // The job's work, run on the job's worker thread; its result is the job's outcome. It may
  // refer to the component that made it, which must outlive the tracker's worker.
  std::function<Error(const Context&)> work;
  std::string subject;  // what was started: the watch model's product type
};

}  // namespace orrelin

#endif  // ORRELIN_JOBS_JOB_START_H_
