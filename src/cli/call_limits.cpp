/*
 * Picks the time to wait for an answer by exact match of method and path, from the top of a fixed
 * table.
 */
#include "cli/call_limits.h"

namespace orrelin::cli {
namespace {

struct RouteLimit {
  std::string_view method;
  std::string_view path;
  std::chrono::seconds limit;
};

constexpr RouteLimit kRouteLimits[] = {
    {"GET", "/api/job", kQuickCallLimit},
    {"POST", "/api/cancel", kQuickCallLimit},
    {"GET", "/api/status", kStatusCallLimit},
    {"GET", "/api/catalog", kCatalogueCallLimit},
    {"POST", "/api/choose", kFileCheckCallLimit},
    {"POST", "/api/download", kFileCheckCallLimit},
    {"POST", "/api/restore", kRestoreChecksCallLimit},
};

}  // namespace

std::chrono::seconds callLimit(std::string_view method, std::string_view path) {
  for (const RouteLimit& r : kRouteLimits) {
    if (r.method == method && r.path == path) return r.limit;
  }
  // An unlisted pair gets the longest limit, 2 * 12 + 120 + 6 = 150 s, so it is not cut short.
  return kRestoreChecksCallLimit;
}

}  // namespace orrelin::cli
