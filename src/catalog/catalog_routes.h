// The routes of the firmware catalogue.
#ifndef ORRELIN_CATALOG_CATALOG_ROUTES_H_
#define ORRELIN_CATALOG_CATALOG_ROUTES_H_

#include "catalog/catalog_cache.h"
#include "service/router.h"
#include "service/session_guard.h"

namespace orrelin {

// GET /api/catalog (Host check only, like the other reading routes); `catalog` must outlive
// the router.
void addCatalogRoutes(Router& router, CatalogCache& catalog, const GuardConfig& guard);

}  // namespace orrelin

#endif  // ORRELIN_CATALOG_CATALOG_ROUTES_H_
