// The firmware catalogue: fetched from the public endpoint, reduced with buildCatalog, named
// with the models' names from the device tools, and kept for an hour. The catalogue route
// answers from it; the download looks models up in what it keeps.
//
// Concurrent requests share one fetch: the request that finds no fresh list and no fetch
// in flight runs the fetch and the naming for everyone, under a context of the fetch's own
// (kCatalogRequestTimeout from its start, stopped once nobody waits for it any more);
// requests that arrive meanwhile wait for its outcome, each within its own context. A
// waiter whose context ends stops waiting and leaves the fetch to the others; when the last
// one has gone, the fetch is stopped and the next request starts a new one.
//
// Thread-safety: every method may be called from any thread. mu_ guards only the stored
// list, its time and the fetch in flight; it is never held across the fetch or the tool run.
#ifndef ORRELIN_CATALOG_CATALOG_CACHE_H_
#define ORRELIN_CATALOG_CATALOG_CACHE_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/env/clock.h"
#include "base/env/http_client.h"
#include "base/error.h"
#include "base/mutex.h"
#include "catalog/firmware.h"
#include "catalog/firmware_hosts.h"
#include "device/tool_runner.h"

namespace orrelin {

inline constexpr const char* kDefaultCatalogUrl = "https://api.appledb.dev/ios/watchOS/main.json";
inline constexpr const char* kCatalogUserAgent = "Orrelin-Studio-Windows/0.1";
inline constexpr const char* kCatalogHttpStatus = "каталог: HTTP %d";
// The body is read up to this size; what follows is never read.
inline constexpr std::size_t kCatalogBodyCap = std::size_t{32} << 20;
inline constexpr std::chrono::seconds kCatalogMaxAge{3600};
// The limit on one request for the catalogue, and on the shared client's exchanges.
inline constexpr std::chrono::seconds kCatalogRequestTimeout{45};

struct CatalogDeps {
  HttpClient& http;         // follows redirects itself; must outlive the cache
  const ToolRunner& tools;  // names the models; must outlive the cache
  const Clock& clock;       // the age of the stored list; must outlive the cache
  std::string url;          // the catalogue endpoint
  FirmwareHosts hosts;      // the hosts a download link may name
};

class CatalogCache {
 public:
  explicit CatalogCache(CatalogDeps deps) : deps_(std::move(deps)) {}

  // The stored list while it is younger than kCatalogMaxAge; otherwise the outcome of the
  // fetch in flight, or of a fresh one, whose list is stored (with the time it was stored)
  // and returned. Failures, which leave the stored list as it was: the HTTP client's error
  // unchanged; "каталог: HTTP <status>" for any status but 200; the JSON decoder's error (a
  // body cut at kCatalogBodyCap reads as "unexpected EOF"); the context's own error when
  // it ends before the fetch does. A failing tool run only leaves the models unnamed.
  Result<std::vector<Firmware>> loadCatalog(const Context& context) EXCLUDES(mu_);

  // The stored row of a model, without fetching; nullopt when none is stored.
  std::optional<Firmware> findRow(std::string_view productType) const EXCLUDES(mu_);

  // One request for the catalogue: loadCatalog within kCatalogRequestTimeout from now (on
  // the cache's clock), ended early when `request` stops (its client left). Fails as
  // loadCatalog does.
  Result<std::vector<Firmware>> catalogForRequest(const Context& request) EXCLUDES(mu_);

  // How many requests take part in the fetch in flight (its runner included); 0 when none
  // runs. For tests, which wait until every request they made has joined.
  std::size_t fetchParticipants() const EXCLUDES(mu_);

 private:
  struct Flight;

  // Runs the fetch of `flight` for its participants and publishes its outcome.
  Result<std::vector<Firmware>> runFlight(const std::shared_ptr<Flight>& flight,
                                          const Context& context) EXCLUDES(mu_);
  // Waits for the outcome of `flight` within `context`.
  Result<std::vector<Firmware>> awaitFlight(const std::shared_ptr<Flight>& flight,
                                            const Context& context) EXCLUDES(mu_);
  // A participant gives up on `flight` (once, and only before its outcome is in); the last
  // one to go stops the fetch.
  void leaveFlight(const std::shared_ptr<Flight>& flight) EXCLUDES(mu_);
  Result<std::vector<Firmware>> fetchCatalog(const Context& context) const;
  void nameModels(const Context& context, std::vector<Firmware>& rows) const;

  const CatalogDeps deps_;
  mutable Mutex mu_;
  std::optional<std::vector<Firmware>> catalog_ GUARDED_BY(mu_);  // nothing before the first fetch
  SteadyClock::time_point catalogAt_ GUARDED_BY(mu_);
  std::shared_ptr<Flight> flight_ GUARDED_BY(mu_);  // the fetch that new requests join
  std::size_t participants_ GUARDED_BY(mu_) = 0;    // of flight_, its runner included
};

}  // namespace orrelin

#endif  // ORRELIN_CATALOG_CATALOG_CACHE_H_
