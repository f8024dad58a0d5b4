/*
 * Breaks an instant into local calendar fields with localtime_r, whose tm_gmtoff supplies the
 * offset.
 */
#include <time.h>

#include "base/internal/local_time.h"

namespace orrelin {

LocalTime localTime(std::time_t when) {
  LocalTime out;
  localtime_r(&when, &out.fields);
  out.offsetSeconds = out.fields.tm_gmtoff;
  return out;
}

}  // namespace orrelin
