// How a user brings the device tools up to date on this platform, for the hint about a
// device that the installed tools do not know (per platform: tool_update_advice_posix.cpp,
// tool_update_advice_win.cpp).
#ifndef ORRELIN_DEVICE_TOOL_UPDATE_ADVICE_H_
#define ORRELIN_DEVICE_TOOL_UPDATE_ADVICE_H_

namespace orrelin {

// A Russian phrase such as "обновите их (scripts/install-device-tools)".
const char* deviceToolsUpdateAdvice();

}  // namespace orrelin

#endif  // ORRELIN_DEVICE_TOOL_UPDATE_ADVICE_H_
