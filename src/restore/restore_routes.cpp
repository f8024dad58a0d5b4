#include "restore/restore_routes.h"

namespace orrelin {

void addRestoreRoutes(Router& router, Restorer& restorer, const GuardConfig& guard) {
  router.handle(
      "POST /api/restore",
      protect(Handler{[&restorer](ResponseWriter& w, Request& r) { restorer.restore(w, r); }},
              guard),
      kRestoreBodyLimit);
}

}  // namespace orrelin
