// Sets the time zone of the process (the TZ variable, POSIX form such as "MSK-3") for one
// test and restores the earlier setting afterwards; and the zone a service takes from its
// environment. Per platform (time_zone_posix.cpp, time_zone_win.cpp: the C runtime's
// _putenv_s and _tzset, and the system's zone).
#ifndef ORRELIN_TESTS_SUPPORT_TIME_ZONE_H_
#define ORRELIN_TESTS_SUPPORT_TIME_ZONE_H_

#include <optional>
#include <string>

namespace orrelin::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// The offset from UTC at this moment as the service's time stamps end ("Z", "+03:00",
// "-03:30") for a service that inherited TZ=`tz`: on POSIX the zone that `tz` names (TZ is
// how the system sets a process's zone there); on Windows the system's own zone, whatever
// `tz` says.
std::string inheritedZoneOffsetNow(const char* tz);

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_TIME_ZONE_H_
