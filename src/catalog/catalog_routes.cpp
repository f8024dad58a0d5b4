#include "catalog/catalog_routes.h"

namespace orrelin {

void addCatalogRoutes(Router& router, CatalogCache& catalog, const GuardConfig& guard) {
  router.handle(
      "GET /api/catalog",
      checkHost(Handler{[&catalog](ResponseWriter& w, Request& r) { catalog.getCatalog(w, r); }},
                guard));
}

}  // namespace orrelin
