#include "base/https/url_curl.h"

#include <string>

namespace orrelin {
namespace curl {
namespace {

std::string getPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return "";
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

Result<UrlHandle> parseToHandle(std::string_view url) {
  UrlHandle handle(curl_url());
  if (!handle) return Error(ErrorKind::kUnavailable, "invalid URL: out of memory");
  // curl_url_set takes a NUL-terminated text: a URL with a NUL inside is refused here
  // rather than cut short.
  if (url.find('\0') != std::string_view::npos) {
    return Error(ErrorKind::kInvalid, "invalid URL: NUL byte");
  }
  const std::string text(url);
  // Any scheme parses, whichever protocols this libcurl was built with (the Windows build has
  // HTTP and HTTPS only): the transfer's protocol list is what refuses the others.
  const CURLUcode rc =
      curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    return Error(ErrorKind::kInvalid, std::string("invalid URL: ") + curl_url_strerror(rc));
  }
  return handle;
}

UrlParts partsOf(CURLU* url) {
  UrlParts parts;
  parts.scheme = getPart(url, CURLUPART_SCHEME);
  for (char& c : parts.scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  parts.host = getPart(url, CURLUPART_HOST);
  parts.port = getPart(url, CURLUPART_PORT);
  parts.path = getPart(url, CURLUPART_PATH);
  return parts;
}

std::string resolveReference(CURLU* base, std::string_view reference) {
  const std::string text(reference);
  if (text.find('\0') != std::string::npos) return text;
  UrlHandle resolved(curl_url_dup(base));
  if (!resolved || curl_url_set(resolved.get(), CURLUPART_URL, text.c_str(),
                                CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return text;
  }
  char* url = nullptr;
  if (curl_url_get(resolved.get(), CURLUPART_URL, &url, 0) != CURLUE_OK || url == nullptr) {
    return text;
  }
  std::string out(url);
  curl_free(url);
  return out;
}

}  // namespace curl

Result<UrlParts> parseUrl(std::string_view url) {
  Result<curl::UrlHandle> handle = curl::parseToHandle(url);
  if (!handle.ok()) return handle.error();
  return curl::partsOf(handle.value().get());
}

}  // namespace orrelin
