/*
 * The POSIX advice names the script that installs the tools.
 */
#include "device/tool_update_advice.h"

namespace orrelin {

const char* deviceToolsUpdateAdvice() { return "обновите их (scripts/install-device-tools)"; }

}  // namespace orrelin
