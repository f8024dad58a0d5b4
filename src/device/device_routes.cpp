#include "device/device_routes.h"

namespace orrelin {

void addDeviceRoutes(Router& router, const DeviceStatus& status, const GuardConfig& guard) {
  router.handle(
      "GET /api/status",
      checkHost(Handler{[&status](ResponseWriter& w, Request& r) { status.status(w, r); }}, guard));
}

}  // namespace orrelin
