/*
 * Turns a detection's outcome into a status report; the blocking and the callback form both end in
 * report(), so the same outcome gives the same hint.
 */
#include "device/device_status.h"

namespace orrelin {

StatusReport DeviceStatus::status(const Context& context) {
  return report(detections_.detect(context));
}

void DeviceStatus::startStatus(const Context& context, std::function<void(StatusReport)> done) {
  detections_.join(context, [this, done = std::move(done)](Result<Device> found) {
    done(report(std::move(found)));
  });
}

StatusReport DeviceStatus::report(Result<Device> found) const {
  StatusReport report;
  // Filled in before the outcome is examined, so a failed detection still reports the selection.
  report.selectedIPSW = selectedIPSW_();
  if (!found.ok()) {
    report.hint = found.error().text();
  } else {
    report.device = std::move(found).value();
    // Tested before ready, so normal mode over USB decides the hint whatever ready says.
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
