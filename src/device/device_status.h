// GET /api/status: a fresh detection on every poll, a hint for the user, and the IPSW
// selected for the next restore.
#ifndef ORRELIN_DEVICE_DEVICE_STATUS_H_
#define ORRELIN_DEVICE_DEVICE_STATUS_H_

#include <functional>
#include <string>

#include "device/detection.h"
#include "service/request.h"
#include "service/response_writer.h"

namespace orrelin {

inline constexpr const char* kHintNormalMode =
    "Для восстановления переведите часы в DFU или Recovery";
inline constexpr const char* kHintReady = "Recovery/DFU обнаружен";
inline constexpr const char* kHintUnconfirmed = "Часы видны, но DFU/Recovery не подтверждён";

class DeviceStatus {
 public:
  // `detector` must outlive this; `selectedIPSW` answers the selected path ("" for none)
  // and may be called from any thread.
  DeviceStatus(const WatchDetector& detector, std::function<std::string()> selectedIPSW)
      : detector_(detector), selectedIPSW_(std::move(selectedIPSW)) {}

  void status(ResponseWriter& w, Request& r) const;  // GET /api/status

 private:
  const WatchDetector& detector_;
  const std::function<std::string()> selectedIPSW_;
};

}  // namespace orrelin

#endif  // ORRELIN_DEVICE_DEVICE_STATUS_H_
