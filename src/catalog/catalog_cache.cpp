#include "catalog/catalog_cache.h"

#include "base/json_decode.h"
#include "catalog/build_catalog.h"
#include "catalog/device_names.h"

namespace orrelin {
namespace {

constexpr int kHttpOk = 200;
constexpr int kBadGateway = 502;
constexpr const char* kNamingTool = "irecovery";
constexpr const char* kListModels = "--devices";

}  // namespace

Result<std::vector<Firmware>> CatalogCache::loadCatalog(const Context& context) {
  {
    MutexLock lock(mu_);
    if (catalog_ && deps_.clock.steadyNow() - catalogAt_ < kCatalogMaxAge) return *catalog_;
  }
  Result<std::vector<Firmware>> rows = fetchCatalog(context);
  if (!rows.ok()) return rows;
  nameModels(context, rows.value());
  const SteadyClock::time_point now = deps_.clock.steadyNow();
  MutexLock lock(mu_);
  catalog_ = rows.value();
  catalogAt_ = now;
  return rows;
}

Result<std::vector<Firmware>> CatalogCache::fetchCatalog(const Context& context) const {
  HttpRequest request;
  request.url = deps_.url;
  request.headers = {{"User-Agent", kCatalogUserAgent}};
  request.followRedirects = true;
  Result<HttpResponse> response = getBody(deps_.http, context, request, kCatalogBodyCap);
  if (!response.ok()) return response.error();
  if (response->status != kHttpOk) {
    std::string text = kCatalogHttpStatus;
    text.replace(text.find("%d"), 2, std::to_string(response->status));
    return Error(text);
  }
  return buildCatalogFromJson(response->body, deps_.hosts);
}

void CatalogCache::nameModels(const Context& context, std::vector<Firmware>& rows) const {
  const ToolOutput run = deps_.tools.runTool(context, deps_.tools.tool(kNamingTool), {kListModels});
  if (!run.error.ok()) return;  // an unnamed model is shown by its product type
  const auto names = deviceNames(run.output);
  for (Firmware& row : rows) {
    const auto it = names.find(row.productType);
    if (it != names.end() && !it->second.empty()) row.deviceName = it->second;
  }
}

std::optional<Firmware> CatalogCache::findRow(std::string_view productType) const {
  MutexLock lock(mu_);
  if (!catalog_) return std::nullopt;
  for (const Firmware& row : *catalog_) {
    if (row.productType == productType) return row;
  }
  return std::nullopt;
}

void CatalogCache::getCatalog(ResponseWriter& w, Request& r) {
  auto [context, cancel] =
      withDeadline(r.context, deps_.clock.steadyNow() + kCatalogRequestTimeout);
  Result<std::vector<Firmware>> rows = loadCatalog(context);
  cancel.cancel();
  if (!rows.ok()) {
    respondError(w, rows.error(), kBadGateway);
    return;
  }
  // An empty vector is written as [] (never null).
  writeJSON(w, rows.value());
}

}  // namespace orrelin
