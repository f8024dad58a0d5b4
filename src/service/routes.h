// The route table of the API.
#ifndef ORRELIN_SERVICE_ROUTES_H_
#define ORRELIN_SERVICE_ROUTES_H_

#include "service/app.h"
#include "service/router.h"
#include "service/session_guard.h"

namespace orrelin {

// Registers every route, bound to `app` (which must outlive the router). The reading routes
// pass the Host check only; the state-changing routes pass the whole session guard.
Router buildRouter(App& app, const GuardConfig& guard);

}  // namespace orrelin

#endif  // ORRELIN_SERVICE_ROUTES_H_
