/*
 * Reads the bus from /sys unless the caller names another root.
 */
#include "device/usb_bus.h"

namespace orrelin {

std::unique_ptr<UsbBus> makeUsbBus(const std::filesystem::path& sysfsRoot) {
  return makeSysfsUsbBus(sysfsRoot.empty() ? std::filesystem::path("/sys") : sysfsRoot);
}

}  // namespace orrelin
