#include <stdlib.h>
#include <time.h>

#include "base/platform/system_time_zone.h"

namespace orrelin {

// An empty value removes the variable, from the runtime's copy of the environment and the
// process's; _tzset then reads the system's time zone.
void followSystemTimeZone() {
  ::_putenv_s("TZ", "");
  ::_tzset();
}

}  // namespace orrelin
