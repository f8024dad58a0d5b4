// The routes of the restore.
#ifndef ORRELIN_RESTORE_RESTORE_ROUTES_H_
#define ORRELIN_RESTORE_RESTORE_ROUTES_H_

#include "restore/restore.h"
#include "service/router.h"
#include "service/session_guard.h"

namespace orrelin {

// POST /api/restore (guarded); `restorer` must outlive the router.
void addRestoreRoutes(Router& router, Restorer& restorer, const GuardConfig& guard);

}  // namespace orrelin

#endif  // ORRELIN_RESTORE_RESTORE_ROUTES_H_
