#include "device/device_status.h"

namespace orrelin {

StatusReport DeviceStatus::status(const Context& context) const {
  Result<Device> found = detector_.detectDevice(context);
  StatusReport report;
  report.selectedIPSW = selectedIPSW_();
  if (!found.ok()) {
    report.hint = found.error().text();
  } else {
    report.device = std::move(found).value();
    if (report.device->normalUSB) {
      report.hint = kHintNormalMode;
    } else if (report.device->ready) {
      report.hint = kHintReady;
    } else {
      report.hint = kHintUnconfirmed;
    }
  }
  return report;
}

}  // namespace orrelin
