/*
 * Puts a check in front of a handler's admit stage, so that a refused request gets its 403 before
 * its body is read. The accepted Host values are built once per wrapped handler and live in its
 * closure.
 */
#include "service/session_guard.h"

#include "base/random_token.h"

namespace orrelin {
namespace {

void refuse(ResponseWriter& w) { respondText(w, 403, kInvalidSession); }

Handler wrap(Handler inner, std::function<bool(const Request&)> check) {
  Handler out;
  out.serve = std::move(inner.serve);
  out.start = std::move(inner.start);
  out.runsInline = inner.runsInline;
  // The closure owns the check and the inner admit, since inner is gone once wrap returns.
  out.admit = [check = std::move(check), innerAdmit = std::move(inner.admit)](ResponseWriter& w,
                                                                              const Request& r) {
    if (!check(r)) {
      refuse(w);
      return false;
    }
    return innerAdmit ? innerAdmit(w, r) : true;
  };
  return out;
}

// The two Host values of the service, spelled once rather than at every request.
struct OwnHosts {
  explicit OwnHosts(std::uint16_t port)
      : address("127.0.0.1:" + std::to_string(port)), name("localhost:" + std::to_string(port)) {}
  bool match(std::string_view host) const { return host == address || host == name; }

  std::string address;
  std::string name;
};

}  // namespace

bool isOwnHost(std::string_view host, std::uint16_t port) { return OwnHosts(port).match(host); }

Handler checkHost(Handler inner, const GuardConfig& config) {
  return wrap(std::move(inner),
              [own = OwnHosts(config.port)](const Request& r) { return own.match(r.host); });
}

Handler protect(Handler inner, const GuardConfig& config) {
  return wrap(std::move(inner), [config, own = OwnHosts(config.port)](const Request& r) {
    // Comes first, so that the Origin below is compared with one of the service's own two names.
    if (!own.match(r.host)) return false;
    const bool tokenOk = constantTimeEquals(r.header(kTokenHeader), config.token);
    const bool originOk = r.header("Origin") == "http://" + r.host;
    return tokenOk && originOk;
  });
}

}  // namespace orrelin
