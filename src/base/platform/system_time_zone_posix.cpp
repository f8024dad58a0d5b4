/*
 * An empty body, so that start-up can make the same call on every platform.
 */
#include "base/platform/system_time_zone.h"

namespace orrelin {

void followSystemTimeZone() {}

}  // namespace orrelin
