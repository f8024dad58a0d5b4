// URLs as the HTTPS client reads them. Every URL the service fetches or checks is parsed by
// libcurl's own URL parser, so that what a check looks at is exactly what a fetch connects
// to: user info, percent-encoding in the host, a backslash in the authority and other
// spellings that other parsers read differently are resolved the way curl resolves them.
//
// Thread-safety: free functions without shared state.
#ifndef ORRELIN_BASE_ENV_URL_H_
#define ORRELIN_BASE_ENV_URL_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace orrelin {

// The parts of a URL that checks and error texts need, as curl holds them after parsing.
struct UrlParts {
  std::string scheme;  // lower case
  // What curl connects to: percent-decoding applied, an IPv6 literal with its brackets,
  // letter case as written, no port, no user info.
  std::string host;
  std::string port;  // as written; empty when the URL names none
  std::string path;  // without query and fragment
};

// Parses an absolute URL. Failure (kInvalid): "invalid URL: <curl's reason>"; the text
// never repeats the URL, which may carry secrets in its query.
Result<UrlParts> parseUrl(std::string_view url);

// "scheme://host[:port]path": the URL as error texts name it, without user info, query
// or fragment.
std::string displayUrl(const UrlParts& parts);

}  // namespace orrelin

#endif  // ORRELIN_BASE_ENV_URL_H_
