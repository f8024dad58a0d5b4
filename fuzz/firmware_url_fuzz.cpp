// The download-host rule against curl's own URL parser, used directly: a URL the rule accepts
// must be one that curl fetches over https from one of the listed hosts, however it is spelt
// (user info, percent-encoding, backslashes, odd ports, IPv6 literals, trailing dots, NUL).
#include <curl/curl.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "catalog/firmware_hosts.h"

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string part(CURLU* url, CURLUPart which, unsigned flags) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK || value == nullptr) return "";
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orrelin;
  static const FirmwareHosts hosts = parseFirmwareHosts(kDefaultFirmwareHosts);
  const std::string url(reinterpret_cast<const char*>(data), size);
  if (!isAppleFirmwareURL(url, hosts)) return 0;

  // What curl would connect to, read with its URL API as a fetch reads it.
  std::unique_ptr<CURLU, UrlFree> handle(curl_url());
  if (url.find('\0') != std::string::npos ||
      curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    std::abort();  // accepted, yet curl cannot parse it
  }
  if (part(handle.get(), CURLUPART_SCHEME, 0) != "https") std::abort();
  std::string host = part(handle.get(), CURLUPART_HOST, CURLU_URLDECODE);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!hosts.contains(host)) std::abort();
  return 0;
}
