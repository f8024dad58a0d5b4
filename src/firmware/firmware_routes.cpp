#include "firmware/firmware_routes.h"

namespace orrelin {

void addFirmwareRoutes(Router& router, IpswSelection& selection, Downloader& downloader,
                       const GuardConfig& guard) {
  router.handle(
      "POST /api/choose",
      protect(Handler{[&selection](ResponseWriter& w, Request& r) { selection.chooseIPSW(w, r); }},
              guard),
      kChooseBodyLimit);
  router.handle(
      "POST /api/download",
      protect(Handler{[&downloader](ResponseWriter& w, Request& r) { downloader.download(w, r); }},
              guard),
      kDownloadBodyLimit);
}

}  // namespace orrelin
