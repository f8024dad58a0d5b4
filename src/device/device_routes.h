// The routes of device detection.
#ifndef ORRELIN_DEVICE_DEVICE_ROUTES_H_
#define ORRELIN_DEVICE_DEVICE_ROUTES_H_

#include "device/device_status.h"
#include "service/router.h"
#include "service/session_guard.h"

namespace orrelin {

// GET /api/status (open); `status` must outlive the router.
void addDeviceRoutes(Router& router, DeviceStatus& status, const GuardConfig& guard);

}  // namespace orrelin

#endif  // ORRELIN_DEVICE_DEVICE_ROUTES_H_
