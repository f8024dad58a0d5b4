/*
 * Builds the API's route table by turning App member functions into handlers, each wrapped in its
 * guard before it is registered.
 */
#include "service/routes.h"

#include "firmware/choose.h"
#include "restore/restore.h"

namespace orrelin {
namespace {

Handler bind(App& app, void (App::*method)(ResponseWriter&, Request&)) {
  // Leaves runsInline at false, so the App method runs on a worker thread.
  return Handler{[&app, method](ResponseWriter& w, Request& r) { (app.*method)(w, r); }, {}};
}

}  // namespace

Router buildRouter(App& app, const GuardConfig& guard) {
  Router router;
  router.handle("GET /api/status", checkHost(bind(app, &App::status), guard));
  router.handle("GET /api/job", checkHost(bind(app, &App::getJob), guard));
  router.handle("POST /api/choose", protect(bind(app, &App::chooseIPSW), guard), kChooseBodyLimit);
  router.handle("POST /api/restore", protect(bind(app, &App::restore), guard), kRestoreBodyLimit);
  // Without a limit argument bodyLimit is 0, so no body is kept for this route.
  router.handle("POST /api/cancel", protect(bind(app, &App::cancelJob), guard));
  return router;
}

}  // namespace orrelin
