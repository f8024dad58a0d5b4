// The service's API as the front-end calls it, as a seam: the real one speaks HTTP to the
// service on the loopback interface (loopback_api.h); tests hand in a scripted one.
//
// Thread-safety: an Api is used by one thread.
#ifndef ORRELIN_CLI_API_H_
#define ORRELIN_CLI_API_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace orrelin::cli {

// What the service answered: its status code and its body (JSON with one closing line feed,
// for the service's own answers).
struct ApiAnswer {
  int status = 0;
  std::string body;
  // 200: the route did what was asked; any other status carries {"error": text}.
  bool ok() const { return status == 200; }
};

class Api {
 public:
  virtual ~Api() = default;
  // A reading route ("/api/status"). Fails (kind kUnavailable) only when no whole answer
  // came: the service cannot be reached, broke the connection or did not answer in time.
  virtual Result<ApiAnswer> get(std::string_view path) = 0;
  // A state-changing route, with the session's token and origin; `body` is the JSON request
  // ("" for none). Fails as get() does.
  virtual Result<ApiAnswer> post(std::string_view path, std::string_view body) = 0;
};

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_API_H_
