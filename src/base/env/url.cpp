/*
 * Joins a URL's parts into text, writing the colon only before a non-empty port.
 */
#include "base/env/url.h"

namespace orrelin {

std::string displayUrl(const UrlParts& parts) {
  std::string out = parts.scheme + "://" + parts.host;
  if (!parts.port.empty()) out += ":" + parts.port;
  return out + parts.path;
}

}  // namespace orrelin
