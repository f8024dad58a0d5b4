// The service's settings from the environment, read once at start-up and never again.
#ifndef ORRELIN_APP_SETTINGS_H_
#define ORRELIN_APP_SETTINGS_H_

#include <chrono>
#include <filesystem>
#include <string>

#include "catalog/firmware_hosts.h"
#include "firmware/download.h"

namespace orrelin {

struct Settings {
  std::string catalogUrl;               // ORRELIN_CATALOG_URL, else the public endpoint
  FirmwareHosts firmwareHosts;          // ORRELIN_FIRMWARE_HOSTS, else Apple's four hosts
  std::filesystem::path extraCaBundle;  // ORRELIN_CA_BUNDLE; empty: the system's store only
  // ORRELIN_SYSFS_ROOT, for tests: a folder read as sysfs to see the USB bus (usb_bus.h);
  // empty: the platform's own bus.
  std::filesystem::path sysfsRoot;
  // ORRELIN_RESUME_PAUSE_MS, for tests: the first pause, in milliseconds, between attempts
  // of a broken download (0: none); else kFirstResumePause.
  std::chrono::milliseconds firstResumePause = kFirstResumePause;
};

// Reads the settings; an unset or empty variable takes the default.
Settings readSettings();

}  // namespace orrelin

#endif  // ORRELIN_APP_SETTINGS_H_
