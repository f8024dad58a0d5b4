// The bridge between curl's URL handles and UrlParts, shared by the curl-backed files of
// base/ only. No other code includes a curl header.
#ifndef ORRELIN_BASE_URL_CURL_H_
#define ORRELIN_BASE_URL_CURL_H_

#include <curl/curl.h>

#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/url.h"

namespace orrelin::curl {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Parses `url` into a fresh handle with the one set of parser flags the service uses.
// Failure as parseUrl's.
Result<UrlHandle> parseToHandle(std::string_view url);

// The parts of a parsed handle.
UrlParts partsOf(CURLU* url);

}  // namespace orrelin::curl

#endif  // ORRELIN_BASE_URL_CURL_H_
