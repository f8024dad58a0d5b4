#include "catalog/catalog_cache.h"

#include <stop_token>

#include "base/event.h"
#include "base/json/decode.h"
#include "base/text.h"
#include "catalog/build_catalog.h"
#include "catalog/device_names.h"
#include "device/device_tools.h"

namespace orrelin {
namespace {

constexpr const char* kListModels = "--devices";

}  // namespace

// One fetch and naming, shared by the requests that arrive while it runs.
struct CatalogCache::Flight {
  explicit Flight(std::pair<Context, CancelHandle> c)
      : context(std::move(c.first)), cancel(std::move(c.second)) {}
  const Context context;      // the fetch's own: kCatalogRequestTimeout from its start
  const CancelHandle cancel;  // stops the fetch once nobody waits for it any more
  Event landed;               // set once `outcome` is written; read it only after that
  std::optional<Result<std::vector<Firmware>>> outcome;
};

Result<std::vector<Firmware>> CatalogCache::loadCatalog(const Context& context) {
  std::shared_ptr<Flight> flight;
  bool runs = false;
  {
    MutexLock lock(mu_);
    if (catalog_ && deps_.clock.steadyNow() - catalogAt_ < kCatalogMaxAge) return *catalog_;
    if (Error e = context.err()) return e;  // nobody to fetch for
    if (!flight_) {
      flight_ = std::make_shared<Flight>(
          withTimeout(Context::background(), deps_.clock, kCatalogRequestTimeout));
      participants_ = 0;
      runs = true;
    }
    flight = flight_;
    ++participants_;
  }
  return runs ? runFlight(flight, context) : awaitFlight(flight, context);
}

Result<std::vector<Firmware>> CatalogCache::runFlight(const std::shared_ptr<Flight>& flight,
                                                      const Context& context) {
  Result<std::vector<Firmware>> rows = [&] {
    // The runner's own client may go: the fetch goes on for the others, unless it was the
    // last one waiting.
    std::stop_callback gone(context.stopToken(), [this, flight] { leaveFlight(flight); });
    Result<std::vector<Firmware>> fetched = fetchCatalog(flight->context);
    if (fetched.ok()) nameModels(flight->context, fetched.value());
    return fetched;
  }();
  const SteadyClock::time_point now = deps_.clock.steadyNow();
  // A fetch whose context ended (every request left, or its time ran out) may have had its
  // naming cut short: its rows go to whoever still waits, but are not kept for later ones.
  const bool whole = !flight->context.done();
  {
    MutexLock lock(mu_);
    if (rows.ok() && whole) {
      catalog_ = rows.value();
      catalogAt_ = now;
    }
    // Together with the store: a request that comes now finds either the fetch or its list.
    if (flight_ == flight) {
      flight_ = nullptr;
      participants_ = 0;
    }
  }
  flight->outcome = rows;
  flight->landed.set();
  return rows;
}

Result<std::vector<Firmware>> CatalogCache::awaitFlight(const std::shared_ptr<Flight>& flight,
                                                        const Context& context) {
  if (flight->landed.wait(context)) return *flight->outcome;
  leaveFlight(flight);
  return context.err();
}

void CatalogCache::leaveFlight(const std::shared_ptr<Flight>& flight) {
  {
    MutexLock lock(mu_);
    if (flight_ != flight || --participants_ > 0) return;
    flight_ = nullptr;  // the next request starts afresh
  }
  flight->cancel.cancel();
}

std::size_t CatalogCache::fetchParticipants() const {
  MutexLock lock(mu_);
  return flight_ ? participants_ : 0;
}

Result<std::vector<Firmware>> CatalogCache::fetchCatalog(const Context& context) const {
  HttpRequest request;
  request.url = deps_.url;
  request.headers = {{"User-Agent", kCatalogUserAgent}};
  request.followRedirects = true;
  // The body is decoded as it arrives, up to the cap, and read to its end (or the cap) even
  // once its value is complete: a transfer that fails later fails the fetch.
  CatalogReader reader(deps_.hosts);
  std::size_t read = 0;
  Result<HttpResponse> response =
      deps_.http.get(context, request, [&](const HttpResponse& head, std::string_view piece) {
        piece = piece.substr(0, kCatalogBodyCap - read);
        read += piece.size();
        if (head.status == kHttpOk) reader.write(piece);
        return Result<BodyStep>(read >= kCatalogBodyCap ? BodyStep::kEnough : BodyStep::kMore);
      });
  if (!response.ok()) return response.error();
  if (response->status != kHttpOk) {
    return Error(formatMessage(kCatalogHttpStatus, response->status));
  }
  return std::move(reader).finish();
}

void CatalogCache::nameModels(const Context& context, std::vector<Firmware>& rows) const {
  const ToolOutput run = deps_.tools.runTool(context, kIrecovery, {kListModels});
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

Result<std::vector<Firmware>> CatalogCache::catalogForRequest(const Context& request) {
  auto [context, cancel] = withTimeout(request, deps_.clock, kCatalogRequestTimeout);
  Result<std::vector<Firmware>> rows = loadCatalog(context);
  cancel.cancel();
  return rows;
}

}  // namespace orrelin
