#include "app/settings.h"

#include "base/platform/environment.h"
#include "base/utf8_path.h"
#include "catalog/catalog_cache.h"

namespace orrelin {
namespace {

std::string variable(const char* name) { return environmentVariable(name); }

}  // namespace

Settings readSettings() {
  Settings settings;
  settings.catalogUrl = variable("ORRELIN_CATALOG_URL");
  if (settings.catalogUrl.empty()) settings.catalogUrl = kDefaultCatalogUrl;
  settings.firmwareHosts = parseFirmwareHosts(variable("ORRELIN_FIRMWARE_HOSTS"));
  settings.extraCaBundle = pathFromUtf8(variable("ORRELIN_CA_BUNDLE"));
  settings.sysfsRoot = pathFromUtf8(variable("ORRELIN_SYSFS_ROOT"));
  return settings;
}

}  // namespace orrelin
