#include "device/device_routes.h"

namespace orrelin {

void addDeviceRoutes(Router& router, const DeviceStatus& status, const GuardConfig& guard) {
  // Detection runs the device tools: on a worker, stopped when the client leaves.
  Handler getStatus{
      [&status](ResponseWriter& w, Request& r) { writeJSON(w, status.status(r.context)); }};
  router.handle("GET /api/status", checkHost(std::move(getStatus), guard));
}

}  // namespace orrelin
