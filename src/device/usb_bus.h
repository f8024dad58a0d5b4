// What the USB bus shows, as a seam: detection looks at it before it runs the device tools,
// so that a tool that could find nothing is not run (irecovery alone waits six seconds for a
// device before it gives up). Real implementations per platform: sysfs on Linux
// (usb_bus_linux.cpp), the configuration manager's device list on Windows
// (usb_bus_win.cpp); a folder in sysfs's layout anywhere (sysfs_usb_bus.cpp), which tests
// use to say what the bus shows.
//
// Thread-safety: devices() may be called from any number of threads at once.
#ifndef ORRELIN_DEVICE_USB_BUS_H_
#define ORRELIN_DEVICE_USB_BUS_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/error.h"

namespace orrelin {

inline constexpr std::uint16_t kAppleVendorId = 0x05ac;

struct UsbDevice {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  friend bool operator==(const UsbDevice&, const UsbDevice&) = default;
};

class UsbBus {
 public:
  virtual ~UsbBus() = default;
  // The devices on the bus now. A machine without a USB bus has none. An error when the
  // bus cannot be read; nothing may then be concluded about what is attached.
  virtual Result<std::vector<UsbDevice>> devices() const = 0;
};

// True for an Apple device in a mode in which irecovery opens it (the product ids that
// libirecovery looks for): WTF 0x1222, DFU 0x1227, Recovery 0x1280-0x1283, Port DFU 0xf014,
// and DFU through the debug USB ("KIS") 0x1881.
bool inRecoveryClassMode(const UsbDevice& device);

// The bus read from a folder in sysfs's layout: `root`/bus/usb/devices/*/idVendor and
// idProduct. A `root` that holds "bus" but no "bus/usb" is a system without a USB bus (no
// device); a `root` without "bus" is no mounted sysfs (unreadable).
std::unique_ptr<UsbBus> makeSysfsUsbBus(std::filesystem::path root);

// The platform's bus. `sysfsRoot` (empty: the platform's own) names a folder in sysfs's
// layout to read instead: on Linux the root of sysfs ("/sys" by default), on Windows, where
// it is set only by tests, a folder read in place of the configuration manager's list.
std::unique_ptr<UsbBus> makeUsbBus(const std::filesystem::path& sysfsRoot);

}  // namespace orrelin

#endif  // ORRELIN_DEVICE_USB_BUS_H_
