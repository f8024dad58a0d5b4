// The real Api: HTTP/1.1 to the service on the loopback interface with Boost.Beast's client
// side, one connection per call. Every request names the service in its Host header; a POST
// also carries the session token ("X-Orrelin-Token") and the Origin "http://<host:port>" that
// the service's session guard asks for.
//
// Each call waits for its answer at most the limit of its route (call_limits.h), timed on the
// Clock handed in: then it fails (kUnavailable) saying what it waited for. A call still
// waiting after kSlowNotice writes one line on the console's standard error saying that the
// service is slow to answer, once per route in the API's life.
//
// Thread-safety: used by one thread, which is also the one that writes the notice.
#ifndef ORRELIN_CLI_LOOPBACK_API_H_
#define ORRELIN_CLI_LOOPBACK_API_H_

#include <set>
#include <string>

#include "base/env/clock.h"
#include "cli/api.h"
#include "cli/console.h"
#include "cli/service_url.h"

namespace orrelin::cli {

class LoopbackApi final : public Api {
 public:
  // `console` and `clock` must outlive the API.
  LoopbackApi(ServiceAddress address, std::string token, Console& console, const Clock& clock);

  Result<ApiAnswer> get(std::string_view path) override;
  Result<ApiAnswer> post(std::string_view path, std::string_view body) override;

 private:
  Result<ApiAnswer> exchange(bool post, std::string_view path, std::string_view body);

  const ServiceAddress address_;
  const std::string token_;
  Console& console_;
  const Clock& clock_;
  std::set<std::string> noticed_;  // the routes whose slowness was told already
};

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_LOOPBACK_API_H_
