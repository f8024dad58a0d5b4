#include <time.h>

#include "base/internal/local_time.h"

namespace orrelin {

// The C runtime's local time: the TZ variable when it is set, else the system's time zone
// with its daylight-saving rules. The offset is the local calendar time read as UTC, minus
// the instant.
LocalTime localTime(std::time_t when) {
  LocalTime out;
  if (::localtime_s(&out.fields, &when) != 0) {
    ::gmtime_s(&out.fields, &when);
    return out;
  }
  std::tm copy = out.fields;
  const std::time_t asUtc = ::_mkgmtime(&copy);
  if (asUtc != static_cast<std::time_t>(-1)) out.offsetSeconds = static_cast<long>(asUtc - when);
  return out;
}

}  // namespace orrelin
