#include "service/session_guard.h"

#include "base/random_token.h"

namespace orrelin {
namespace {

void refuse(ResponseWriter& w) { respondText(w, 403, kInvalidSession); }

Handler wrap(Handler inner, std::function<bool(const Request&)> check) {
  Handler out;
  out.serve = std::move(inner.serve);
  out.runsInline = inner.runsInline;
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

}  // namespace

bool isOwnHost(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

Handler checkHost(Handler inner, const GuardConfig& config) {
  return wrap(std::move(inner),
              [port = config.port](const Request& r) { return isOwnHost(r.host, port); });
}

Handler protect(Handler inner, const GuardConfig& config) {
  return wrap(std::move(inner), [config](const Request& r) {
    if (!isOwnHost(r.host, config.port)) return false;
    const bool tokenOk = constantTimeEquals(r.header(kTokenHeader), config.token);
    const bool originOk = r.header("Origin") == "http://" + r.host;
    return tokenOk && originOk;
  });
}

}  // namespace orrelin
