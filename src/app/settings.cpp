/*
 * Builds the Settings value from environment variables. The catalogue address and the resume pause
 * get their defaults here, while the host list is left to parseFirmwareHosts and both paths go
 * through pathFromUtf8.
 */
#include "app/settings.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "base/platform/environment.h"
#include "base/utf8_path.h"
#include "catalog/catalog_cache.h"

namespace orrelin {
namespace {

std::string variable(const char* name) { return environmentVariable(name); }

// A count of milliseconds written in decimal digits, at most an hour; nullopt for anything
// else (the default stays).
std::optional<std::int64_t> milliseconds(const std::string& text) {
  constexpr std::int64_t kHour = 3'600'000;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "250ms" yields 250 and only the end
  // check rejects it; "3600000" passes, "3600001" does not.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0 ||
      value > kHour) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

Settings readSettings() {
  Settings settings;
  settings.catalogUrl = variable("ORRELIN_CATALOG_URL");
  if (settings.catalogUrl.empty()) settings.catalogUrl = kDefaultCatalogUrl;
  settings.firmwareHosts = parseFirmwareHosts(variable("ORRELIN_FIRMWARE_HOSTS"));
  settings.extraCaBundle = pathFromUtf8(variable("ORRELIN_CA_BUNDLE"));
  settings.sysfsRoot = pathFromUtf8(variable("ORRELIN_SYSFS_ROOT"));
  // Tests for presence, not for zero: "0" is a valid pause and replaces the default.
  if (const std::optional<std::int64_t> pause = milliseconds(variable("ORRELIN_RESUME_PAUSE_MS"))) {
    settings.firstResumePause = std::chrono::milliseconds(*pause);
  }
  return settings;
}

}  // namespace orrelin
