// The bridge between curl's URL handles and UrlParts, shared by the curl-backed files of
// base/ only. No other code includes a curl header.
#ifndef ORRELIN_BASE_HTTPS_URL_CURL_H_
#define ORRELIN_BASE_HTTPS_URL_CURL_H_

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/env/url.h"
#include "base/error.h"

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

// `reference` (a redirect's Location, absolute or relative) resolved against `base` as curl
// resolves a redirect target, with the parser flags of parseToHandle; `reference` as it is
// when it cannot be resolved (a later parse then refuses it).
std::string resolveReference(CURLU* base, std::string_view reference);

}  // namespace orrelin::curl

#endif  // ORRELIN_BASE_HTTPS_URL_CURL_H_
