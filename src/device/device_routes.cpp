#include "device/device_routes.h"

namespace orrelin {

void addDeviceRoutes(Router& router, DeviceStatus& status, const GuardConfig& guard) {
  // Waits for a detection shared with the other status requests without holding a thread,
  // so that no number of them keeps a poll waiting for more than two detections; the
  // detection stops when every client that waits for it has gone.
  Handler getStatus;
  getStatus.start = [&status](const Request& r, Handler::Reply reply) {
    status.startStatus(r.context, [reply = std::move(reply)](StatusReport report) {
      ResponseWriter w;
      writeJSON(w, report);
      reply(std::move(w));
    });
  };
  router.handle("GET /api/status", checkHost(std::move(getStatus), guard));
}

}  // namespace orrelin
