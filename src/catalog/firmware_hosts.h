// Which download links the service accepts: https links on one of Apple's firmware hosts.
// The host names come from the ORRELIN_FIRMWARE_HOSTS setting, read once at start-up.
//
// Thread-safety: a FirmwareHosts is immutable once made; share it freely.
#ifndef ORRELIN_CATALOG_FIRMWARE_HOSTS_H_
#define ORRELIN_CATALOG_FIRMWARE_HOSTS_H_

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "base/env/url.h"

namespace orrelin {

inline constexpr const char* kDefaultFirmwareHosts =
    "updates.cdn-apple.com,updates-http.cdn-apple.com,appldnld.apple.com,"
    "secure-appldnld.apple.com";

// Lower-case host names.
using FirmwareHosts = std::set<std::string, std::less<>>;

// The names of a comma-separated setting: blanks around a name removed, lower-cased, empty
// names dropped. A setting without any name gives the default list.
FirmwareHosts parseFirmwareHosts(std::string_view setting);

// True when `url` parses with the HTTPS client's own URL parser (a URL it refuses fails),
// its scheme is https (any letter case), and the host curl would connect to, without port,
// user info or IPv6 brackets and lower-cased, equals one of `hosts` as a whole. A subdomain,
// a trailing dot or a host with any byte outside ASCII fails.
bool isAppleFirmwareURL(std::string_view url, const FirmwareHosts& hosts);
// The same rule for a URL that curl's parser has already read.
bool isAppleFirmwareURL(const UrlParts& parts, const FirmwareHosts& hosts);

}  // namespace orrelin

#endif  // ORRELIN_CATALOG_FIRMWARE_HOSTS_H_
