#include "device/usb_bus.h"

namespace orrelin {

bool inRecoveryClassMode(const UsbDevice& device) {
  if (device.vendor != kAppleVendorId) return false;
  switch (device.product) {
    case 0x1222:  // WTF
    case 0x1227:  // DFU
    case 0x1280:  // Recovery 1-4
    case 0x1281:
    case 0x1282:
    case 0x1283:
    case 0xf014:  // Port DFU
    case 0x1881:  // DFU through the debug USB (KIS)
      return true;
    default:
      return false;
  }
}

}  // namespace orrelin
