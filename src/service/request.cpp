/*
 * Looks headers up by a linear scan; the returned view points into the request's headers.
 */
#include "service/request.h"

#include <boost/beast/core/string.hpp>

namespace orrelin {

std::string_view Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (boost::beast::iequals(k, name)) return v;
  }
  return {};
}

}  // namespace orrelin
