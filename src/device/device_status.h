// The status the desktop app polls: a fresh detection each time, a hint for the user, and
// the IPSW selected for the next restore.
#ifndef ORRELIN_DEVICE_DEVICE_STATUS_H_
#define ORRELIN_DEVICE_DEVICE_STATUS_H_

#include <boost/describe/class.hpp>
#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "device/detection.h"
#include "device/device.h"

namespace orrelin {

inline constexpr const char* kHintNormalMode =
    "Для восстановления переведите часы в DFU или Recovery";
inline constexpr const char* kHintReady = "Recovery/DFU обнаружен";
inline constexpr const char* kHintUnconfirmed = "Часы видны, но DFU/Recovery не подтверждён";

// One status: the watch found (none when detection failed), the hint (the detection's error
// text when it failed) and the selected IPSW's path ("" for none).
struct StatusReport {
  std::optional<Device> device;
  std::string hint;
  std::string selectedIPSW;
};
// The JSON form: these members in this order; no device is written as null.
BOOST_DESCRIBE_STRUCT(StatusReport, (), (device, hint, selectedIPSW))

class DeviceStatus {
 public:
  // `detector` must outlive this; `selectedIPSW` answers the selected path ("" for none)
  // and may be called from any thread.
  DeviceStatus(const WatchDetector& detector, std::function<std::string()> selectedIPSW)
      : detector_(detector), selectedIPSW_(std::move(selectedIPSW)) {}

  // Detects the watch within `context` (it may run the device tools, so it blocks) and
  // reports. Never fails: a failed detection is reported through the hint. May be called
  // from any thread.
  StatusReport status(const Context& context) const;

 private:
  const WatchDetector& detector_;
  const std::function<std::string()> selectedIPSW_;
};

}  // namespace orrelin

#endif  // ORRELIN_DEVICE_DEVICE_STATUS_H_
