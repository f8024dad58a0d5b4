// The platform's view of local time: the calendar fields and the offset from UTC in force at
// a given instant. Implemented per platform (local_time_posix.cpp).
#ifndef ORRELIN_BASE_INTERNAL_LOCAL_TIME_H_
#define ORRELIN_BASE_INTERNAL_LOCAL_TIME_H_

#include <ctime>

namespace orrelin {

struct LocalTime {
  std::tm fields{};
  long offsetSeconds = 0;  // east of UTC
};

LocalTime localTime(std::time_t when);

}  // namespace orrelin

#endif  // ORRELIN_BASE_INTERNAL_LOCAL_TIME_H_
