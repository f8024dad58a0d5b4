/*
 * Connects POST /api/restore to the restorer and the job tracker. The handler decodes the body and
 * passes the confirmation to restoreJob, which either refuses or returns a prepared job;
 * startJobAndAnswer then takes that job over.
 */
#include "restore/restore_routes.h"

#include <boost/describe/class.hpp>
#include <string>

#include "base/json/decode.h"
#include "jobs/job_routes.h"

namespace orrelin {
namespace {

struct RestoreRequest {
  std::string confirmation;
};
BOOST_DESCRIBE_STRUCT(RestoreRequest, (), (confirmation))
[[maybe_unused]] constexpr std::string_view jsonTypeName(const RestoreRequest*) {
  return "restoreRequest";
}

void restore(const Restorer& restorer, JobTracker& jobs, ResponseWriter& w, const Request& r) {
  RestoreRequest request;
  if (Error e = json::decode(r.body, request)) {
    respondError(w, e, 400);
    return;
  }
  Result<JobStart> start = restorer.restoreJob(r.context, request.confirmation);
  // Refusals of every check arrive here with their own text, detection's errors included; nothing
  // has been started yet, so returning needs no cleanup.
  if (!start.ok()) {
    respondError(w, start.error(), 400);
    return;
  }
  startJobAndAnswer(w, jobs, std::move(start).value());
}

}  // namespace

void addRestoreRoutes(Router& router, const Restorer& restorer, JobTracker& jobs,
                      const GuardConfig& guard) {
  router.handle("POST /api/restore",
                protect(Handler{[&restorer, &jobs](ResponseWriter& w, Request& r) {
                          restore(restorer, jobs, w, r);
                        }},
                        guard),
                kRestoreBodyLimit);
}

}  // namespace orrelin
