// One HTTP request as a route handler sees it.
#ifndef ORRELIN_SERVICE_REQUEST_H_
#define ORRELIN_SERVICE_REQUEST_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"

namespace orrelin {

struct Request {
  std::string method;
  std::string target;  // as received, query included
  std::string path;    // target without its query
  std::string host;    // the Host value as received ("" when absent)
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  // At most the route's body limit: the first bytes of the body, nothing after them.
  std::string body;
  // Stopped when the client disconnects while the handler runs.
  Context context = Context::background();

  // The first value of a header; names match in any letter case; "" when absent.
  std::string_view header(std::string_view name) const;
};

}  // namespace orrelin

#endif  // ORRELIN_SERVICE_REQUEST_H_
