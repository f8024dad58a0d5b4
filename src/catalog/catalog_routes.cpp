#include "catalog/catalog_routes.h"

namespace orrelin {
namespace {

constexpr int kBadGateway = 502;

}  // namespace

void addCatalogRoutes(Router& router, CatalogCache& catalog, const GuardConfig& guard) {
  // The list (`[]` when empty, never null), or 502 with the failure's text.
  Handler getCatalog{[&catalog](ResponseWriter& w, Request& r) {
    Result<std::vector<Firmware>> rows = catalog.catalogForRequest(r.context);
    if (!rows.ok()) {
      respondError(w, rows.error(), kBadGateway);
      return;
    }
    writeJSON(w, rows.value());
  }};
  router.handle("GET /api/catalog", checkHost(std::move(getCatalog), guard));
}

}  // namespace orrelin
