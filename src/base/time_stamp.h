// Time stamps as the service writes them.
#ifndef ORRELIN_BASE_TIME_STAMP_H_
#define ORRELIN_BASE_TIME_STAMP_H_

#include <string>

#include "base/env/clock.h"

namespace orrelin {

// RFC 3339 in local time at whole seconds: 2024-05-01T14:03:07+03:00, or ...Z at offset zero.
std::string rfc3339Local(SystemClock::time_point when);

// The date and time that start a fatal line: 2024/05/01 14:03:07.
std::string fatalLinePrefix(SystemClock::time_point when);

// Compact local stamp for file names: 20240501-140307.
std::string fileNameStamp(SystemClock::time_point when);

}  // namespace orrelin

#endif  // ORRELIN_BASE_TIME_STAMP_H_
