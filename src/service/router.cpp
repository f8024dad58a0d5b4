/*
 * Keeps the routes in a list and resolves a request by scanning it in order, so the first route
 * that fits wins. Methods of routes with the right path but the wrong method are gathered on the
 * way, and they decide between 404 and 405.
 */
#include "service/router.h"

#include <algorithm>

namespace orrelin {

void Router::handle(std::string_view pattern, Handler handler, std::size_t bodyLimit) {
  // "GET /api/job" splits at index 3 into "GET" and "/api/job"; the pattern must contain the
  // blank.
  const std::size_t blank = pattern.find(' ');
  routes_.push_back(Route{std::string(pattern.substr(0, blank)),
                          std::string(pattern.substr(blank + 1)), std::move(handler), bodyLimit});
}

RouteMatch Router::match(std::string_view method, std::string_view path) const {
  RouteMatch out;
  std::vector<std::string> allowed;
  for (const Route& r : routes_) {
    if (r.path != path) continue;
    if (r.method == method || (r.method == "GET" && method == "HEAD")) {
      // Points into routes_, so a later handle() may invalidate it when the vector grows.
      out.route = &r;
      return out;
    }
    allowed.push_back(r.method);
    if (r.method == "GET") allowed.push_back("HEAD");
  }
  if (allowed.empty()) {
    out.status = 404;
    return out;
  }
  // Sorting brings duplicates together for unique: GET and POST on one path give "GET, HEAD,
  // POST".
  std::sort(allowed.begin(), allowed.end());
  allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
  out.status = 405;
  for (const std::string& m : allowed) {
    if (!out.allow.empty()) out.allow += ", ";
    out.allow += m;
  }
  return out;
}

void respondNoRoute(ResponseWriter& w, const RouteMatch& match) {
  if (match.status == 405) {
    w.setHeader("Allow", match.allow);
    respondText(w, 405, "Method Not Allowed\n");
  } else {
    respondText(w, 404, "404 page not found\n");
  }
}

}  // namespace orrelin
