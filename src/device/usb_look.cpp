/*
 * Wraps a tool run so that calls the bus reading rules out fail without starting a process. The
 * bus is judged once, when the wrapper is built, and the lambda keeps just the two resulting
 * flags, so a device attached later needs a new wrapper.
 */
#include "device/usb_look.h"

#include <algorithm>
#include <string>

#include "device/device_tools.h"

namespace orrelin {

RunOperation skipRunsTheBusRulesOut(RunOperation run, const Result<std::vector<UsbDevice>>& bus) {
  if (!bus.ok()) return run;
  const std::vector<UsbDevice>& devices = bus.value();
  const bool recoveryClass = std::any_of(devices.begin(), devices.end(), inRecoveryClassMode);
  const bool apple = std::any_of(devices.begin(), devices.end(),
                                 [](const UsbDevice& d) { return d.vendor == kAppleVendorId; });
  return [run = std::move(run), recoveryClass, apple](
             const Context& context, std::string_view tool,
             const std::vector<std::string>& args) -> ToolOutput {
    // Other tools are never ruled out. With only 0x05ac:0x12a8 attached, irecovery is skipped
    // while idevice_id and ideviceinfo still run.
    const bool ruledOut = tool == kIrecovery                           ? !recoveryClass
                          : tool == kIdeviceId || tool == kIdeviceinfo ? !apple
                                                                       : false;
    if (ruledOut) return ToolOutput{"", Error(ErrorKind::kNotFound, kNotOnTheBus)};
    return run(context, tool, args);
  };
}

}  // namespace orrelin
