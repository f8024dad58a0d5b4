/*
 * Decides whether a download link may be used by looking up its parsed host in a set made from a
 * comma-separated setting. Names are lower-cased on both sides, so the look-up can be exact. The
 * overload taking text parses it and leaves the decision to the one taking parts.
 */
#include "catalog/firmware_hosts.h"

#include "base/env/url.h"

namespace orrelin {
namespace {

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

FirmwareHosts parseFirmwareHosts(std::string_view setting) {
  FirmwareHosts hosts;
  while (true) {
    const std::size_t comma = setting.find(',');
    const std::string_view name = trimBlanks(setting.substr(0, comma));
    if (!name.empty()) hosts.insert(lowerAscii(name));
    // Must leave before the next line: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (comma == std::string_view::npos) break;
    setting.remove_prefix(comma + 1);
  }
  // The default list is not empty, so this recurses once at most.
  return hosts.empty() ? parseFirmwareHosts(kDefaultFirmwareHosts) : hosts;
}

bool isAppleFirmwareURL(std::string_view url, const FirmwareHosts& hosts) {
  Result<UrlParts> parts = parseUrl(url);
  return parts.ok() && isAppleFirmwareURL(parts.value(), hosts);
}

bool isAppleFirmwareURL(const UrlParts& parts, const FirmwareHosts& hosts) {
  if (parts.scheme != "https") return false;
  std::string_view host = parts.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  for (const char c : host) {
    // Where char is signed, such bytes are negative, and without the cast this test would never be
    // true.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return hosts.contains(lowerAscii(host));
}

}  // namespace orrelin
