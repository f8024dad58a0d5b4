/*
 * The Windows advice points to the bin folder beside the service.
 */
#include "device/tool_update_advice.h"

namespace orrelin {

const char* deviceToolsUpdateAdvice() { return "обновите их в папке bin рядом со службой"; }

}  // namespace orrelin
