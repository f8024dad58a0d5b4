// The routes of the firmware files.
#ifndef ORRELIN_FIRMWARE_FIRMWARE_ROUTES_H_
#define ORRELIN_FIRMWARE_FIRMWARE_ROUTES_H_

#include "firmware/download.h"
#include "firmware/ipsw_selection.h"
#include "service/router.h"
#include "service/session_guard.h"

namespace orrelin {

// POST /api/choose and POST /api/download (both guarded); `selection` and `downloader` must
// outlive the router.
void addFirmwareRoutes(Router& router, IpswSelection& selection, Downloader& downloader,
                       const GuardConfig& guard);

}  // namespace orrelin

#endif  // ORRELIN_FIRMWARE_FIRMWARE_ROUTES_H_
