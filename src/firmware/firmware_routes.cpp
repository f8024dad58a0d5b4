#include "firmware/firmware_routes.h"

namespace orrelin {

void addFirmwareRoutes(Router& router, IpswSelection& selection, const GuardConfig& guard) {
  router.handle(
      "POST /api/choose",
      protect(Handler{[&selection](ResponseWriter& w, Request& r) { selection.chooseIPSW(w, r); }},
              guard),
      kChooseBodyLimit);
}

}  // namespace orrelin
