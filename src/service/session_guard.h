// The session guard of the state-changing routes, and the Host check of every route.
//
// The Host check refuses a request whose Host is not the service's own address
// ("127.0.0.1:<port>" or "localhost:<port>"), so that a web page cannot reach the service
// through a name that it controls (DNS rebinding). The session guard also demands the
// token in "X-Orrelin-Token" (compared in constant time) and an Origin that is exactly
// "http://" followed by the Host as received. Refusals answer 403 "invalid local session".
#ifndef ORRELIN_SERVICE_SESSION_GUARD_H_
#define ORRELIN_SERVICE_SESSION_GUARD_H_

#include <cstdint>
#include <string>

#include "service/router.h"

namespace orrelin {

inline constexpr const char* kTokenHeader = "X-Orrelin-Token";
inline constexpr const char* kInvalidSession = "invalid local session\n";

struct GuardConfig {
  std::string token;
  std::uint16_t port = 0;
};

// True when the Host value names the service itself.
bool isOwnHost(std::string_view host, std::uint16_t port);

// Wraps a handler in the Host check only (for the open routes).
Handler checkHost(Handler inner, const GuardConfig& config);

// Wraps a handler in the Host check and the session guard. The wrapped handler's own admit
// stage, if any, runs after the guard passed.
Handler protect(Handler inner, const GuardConfig& config);

}  // namespace orrelin

#endif  // ORRELIN_SERVICE_SESSION_GUARD_H_
