// The address of a service that runs already, as `--service-url` or ORRELIN_SERVICE_URL name
// it: "http://127.0.0.1:<port>" (the first line the service prints) or
// "http://localhost:<port>", with an optional closing slash. Nothing else is accepted, so
// the session token is never sent off this computer.
#ifndef ORRELIN_CLI_SERVICE_URL_H_
#define ORRELIN_CLI_SERVICE_URL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orrelin::cli {

struct ServiceAddress {
  std::string host;  // "127.0.0.1" or "localhost"
  std::uint16_t port = 0;

  // "host:port", as the Host header and the Origin ("http://" + it) name the service.
  std::string hostPort() const { return host + ":" + std::to_string(port); }
};

// Fails (kInvalid) with a text for the user when `url` is not such an address.
Result<ServiceAddress> parseServiceUrl(std::string_view url);

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_SERVICE_URL_H_
