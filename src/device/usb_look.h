// Detection's look at the USB bus before the device tools run (usb_bus.h): the runs that
// could find nothing are left out, so that only their waiting goes and detection's answers
// stay what the tools' would be.
#ifndef ORRELIN_DEVICE_USB_LOOK_H_
#define ORRELIN_DEVICE_USB_LOOK_H_

#include <vector>

#include "base/error.h"
#include "device/tool_runner.h"
#include "device/usb_bus.h"

namespace orrelin {

// The failure of a run left out.
inline constexpr const char* kNotOnTheBus = "no such device on the USB bus";

// `run` unchanged when `bus` is an error (the bus could not be read: every tool runs).
// Otherwise a run operation over `run` in which a run of irecovery fails at once, as
// irecovery would after its wait, when no device on `bus` is in a recovery-class mode
// (inRecoveryClassMode), and a run of idevice_id or ideviceinfo fails at once when no
// Apple device is on `bus` at all. Those failures carry kNotOnTheBus and no output.
RunOperation skipRunsTheBusRulesOut(RunOperation run, const Result<std::vector<UsbDevice>>& bus);

}  // namespace orrelin

#endif  // ORRELIN_DEVICE_USB_LOOK_H_
