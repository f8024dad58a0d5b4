// The routes of the restore.
#ifndef ORRELIN_RESTORE_RESTORE_ROUTES_H_
#define ORRELIN_RESTORE_RESTORE_ROUTES_H_

#include <cstddef>

#include "jobs/job_tracker.h"
#include "restore/restorer.h"
#include "service/router.h"
#include "service/session_guard.h"

namespace orrelin {

// The bytes of a restore request's body that are read; what follows is never read.
inline constexpr std::size_t kRestoreBodyLimit = 1024;

// POST /api/restore (guarded); `restorer` and `jobs` must outlive the router. A refused
// restore answers 400 with the refusal's text.
void addRestoreRoutes(Router& router, const Restorer& restorer, JobTracker& jobs,
                      const GuardConfig& guard);

}  // namespace orrelin

#endif  // ORRELIN_RESTORE_RESTORE_ROUTES_H_
