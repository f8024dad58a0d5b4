#include "device/device_status.h"

#include <boost/describe/class.hpp>
#include <optional>

namespace orrelin {
namespace {

struct StatusAnswer {
  std::optional<Device> device;
  std::string hint;
  std::string selectedIPSW;
};
BOOST_DESCRIBE_STRUCT(StatusAnswer, (), (device, hint, selectedIPSW))

}  // namespace

void DeviceStatus::status(ResponseWriter& w, Request& r) const {
  Result<Device> found = detector_.detectDevice(r.context);
  StatusAnswer answer;
  answer.selectedIPSW = selectedIPSW_();
  if (!found.ok()) {
    answer.hint = found.error().text();
  } else {
    answer.device = std::move(found).value();
    if (answer.device->normalUSB) {
      answer.hint = kHintNormalMode;
    } else if (answer.device->ready) {
      answer.hint = kHintReady;
    } else {
      answer.hint = kHintUnconfirmed;
    }
  }
  writeJSON(w, answer);
}

}  // namespace orrelin
