// The routes of the firmware files.
#ifndef ORRELIN_FIRMWARE_FIRMWARE_ROUTES_H_
#define ORRELIN_FIRMWARE_FIRMWARE_ROUTES_H_

#include <cstddef>

#include "firmware/download.h"
#include "firmware/ipsw_selection.h"
#include "jobs/job_tracker.h"
#include "service/router.h"
#include "service/session_guard.h"

namespace orrelin {

// The bytes of a request body each route reads; what follows is never read.
inline constexpr std::size_t kChooseBodyLimit = 4096;
inline constexpr std::size_t kDownloadBodyLimit = 1024;

// POST /api/choose and POST /api/download (both guarded); every reference must outlive the
// router. A refused choice or download answers 400 with the refusal's text.
void addFirmwareRoutes(Router& router, IpswSelection& selection, const Downloader& downloader,
                       JobTracker& jobs, const GuardConfig& guard);

}  // namespace orrelin

#endif  // ORRELIN_FIRMWARE_FIRMWARE_ROUTES_H_
