/*
 * Splits the URL of a local service into host and port by cutting off the scheme, one closing
 * slash and then the port after the last colon. Each failed check returns the same error, which
 * quotes the URL as it was given.
 */
#include "cli/service_url.h"

#include <algorithm>
#include <charconv>

namespace orrelin::cli {
namespace {

constexpr std::string_view kScheme = "http://";

Error refused(std::string_view url) {
  return Error(ErrorKind::kInvalid,
               "адрес службы должен иметь вид http://127.0.0.1:ПОРТ, а не " + std::string(url));
}

}  // namespace

Result<ServiceAddress> parseServiceUrl(std::string_view url) {
  if (!url.starts_with(kScheme)) return refused(url);
  std::string_view rest = url.substr(kScheme.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return refused(url);
  const std::string_view host = rest.substr(0, colon);
  const std::string_view port = rest.substr(colon + 1);
  if (host != "127.0.0.1" && host != "localhost") return refused(url);
  // Five digits at most keep the number below 100000, so from_chars cannot overflow and its result
  // needs no check.
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return refused(url);
  }
  unsigned value = 0;
  std::from_chars(port.data(), port.data() + port.size(), value);
  if (value == 0 || value > 65535) return refused(url);
  return ServiceAddress{std::string(host), static_cast<std::uint16_t>(value)};
}

}  // namespace orrelin::cli
