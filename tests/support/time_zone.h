// Sets the time zone of the process (the TZ variable, POSIX form such as "MSK-3") for one
// test and restores the earlier setting afterwards. Per platform (time_zone_posix.cpp,
// time_zone_win.cpp: the C runtime's _putenv_s and _tzset).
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

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_TIME_ZONE_H_
