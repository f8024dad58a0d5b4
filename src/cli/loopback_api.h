// The real Api: HTTP/1.1 to the service on the loopback interface with Boost.Beast's client
// side, one connection per call. Every request names the service in its Host header; a POST
// also carries the session token ("X-Orrelin-Token") and the Origin "http://<host:port>" that
// the service's session guard asks for.
//
// Thread-safety: used by one thread.
#ifndef ORRELIN_CLI_LOOPBACK_API_H_
#define ORRELIN_CLI_LOOPBACK_API_H_

#include <chrono>
#include <string>

#include "cli/api.h"
#include "cli/service_url.h"

namespace orrelin::cli {

class LoopbackApi final : public Api {
 public:
  // The longest a call may take: the restore's checks (detection and the IPSW check) take up
  // to 132 s in the service.
  static constexpr std::chrono::seconds kCallLimit{300};

  LoopbackApi(ServiceAddress address, std::string token,
              std::chrono::milliseconds callLimit = kCallLimit);

  Result<ApiAnswer> get(std::string_view path) override;
  Result<ApiAnswer> post(std::string_view path, std::string_view body) override;

 private:
  Result<ApiAnswer> exchange(bool post, std::string_view path, std::string_view body);

  const ServiceAddress address_;
  const std::string token_;
  const std::chrono::milliseconds callLimit_;
};

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_LOOPBACK_API_H_
