#include "app/settings.h"

#include <cstdlib>

#include "catalog/catalog_cache.h"

namespace orrelin {
namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

}  // namespace

Settings readSettings() {
  Settings settings;
  settings.catalogUrl = variable("ORRELIN_CATALOG_URL");
  if (settings.catalogUrl.empty()) settings.catalogUrl = kDefaultCatalogUrl;
  settings.firmwareHosts = parseFirmwareHosts(variable("ORRELIN_FIRMWARE_HOSTS"));
  settings.extraCaBundle = variable("ORRELIN_CA_BUNDLE");
  return settings;
}

}  // namespace orrelin
