/*
 * Converts an instant to local calendar fields once per stamp and prints them with one of three
 * patterns, which must take the six numbers in the order year to second.
 */
#include "base/time_stamp.h"

#include <cstdio>
#include <cstdlib>

#include "base/internal/local_time.h"

namespace orrelin {
namespace {

LocalTime at(SystemClock::time_point when) {
  // Flooring also holds before 1970: half a second before the epoch becomes -1, not 0.
  return localTime(SystemClock::to_time_t(std::chrono::floor<std::chrono::seconds>(when)));
}

std::string format(const char* pattern, const std::tm& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, pattern, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return buf;
}

}  // namespace

std::string rfc3339Local(SystemClock::time_point when) {
  const LocalTime lt = at(when);
  std::string out = format("%04d-%02d-%02dT%02d:%02d:%02d", lt.fields);
  if (lt.offsetSeconds == 0) return out + "Z";
  // The sign is printed separately, so the division works on the absolute value: -12600 s gives
  // 210 minutes and "-03:30".
  const long minutes = std::labs(lt.offsetSeconds) / 60;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", lt.offsetSeconds < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return out + zone;
}

std::string fatalLinePrefix(SystemClock::time_point when) {
  return format("%04d/%02d/%02d %02d:%02d:%02d", at(when).fields);
}

std::string fileNameStamp(SystemClock::time_point when) {
  return format("%04d%02d%02d-%02d%02d%02d", at(when).fields);
}

}  // namespace orrelin
