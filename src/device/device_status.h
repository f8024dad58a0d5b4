// The status the desktop app polls: a fresh detection each time (shared with the status
// requests that wait at the same time, shared_detection.h), a hint for the user, and the
// IPSW selected for the next restore.
#ifndef ORRELIN_DEVICE_DEVICE_STATUS_H_
#define ORRELIN_DEVICE_DEVICE_STATUS_H_

#include <boost/describe/class.hpp>
#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/env/threads.h"
#include "device/detection.h"
#include "device/device.h"
#include "device/shared_detection.h"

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
  // `detector` and `threads` (which start the detections' thread) must outlive this;
  // `selectedIPSW` answers the selected path ("" for none) and may be called from any thread.
  DeviceStatus(const WatchDetector& detector, ThreadLauncher& threads,
               std::function<std::string()> selectedIPSW)
      : selectedIPSW_(std::move(selectedIPSW)), detections_(detector, threads) {}

  // Reports the watch as the next detection that starts from now finds it, within `context`
  // (it waits for the device tools, so it blocks). Never fails: a failed detection, or a
  // context that ended first, is reported through the hint. May be called from any thread.
  StatusReport status(const Context& context);

  // The same without blocking: `done` gets the report exactly once, as SharedDetection::join
  // says (on the detection's thread, or on the thread that ends `context`). The caller keeps
  // `context` until then.
  void startStatus(const Context& context, std::function<void(StatusReport)> done);

 private:
  StatusReport report(Result<Device> found) const;

  const std::function<std::string()> selectedIPSW_;
  // Declared last: it goes first, answering what still waits while selectedIPSW_ is there.
  SharedDetection detections_;
};

}  // namespace orrelin

#endif  // ORRELIN_DEVICE_DEVICE_STATUS_H_
