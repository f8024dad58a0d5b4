#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "support/time_zone.h"

namespace orrelin::testing {

ScopedTimeZone::ScopedTimeZone(const char* tz) {
  if (const char* old = ::getenv("TZ")) saved_ = old;
  ::_putenv_s("TZ", tz);
  ::_tzset();
}

// An empty value removes the variable: the system's time zone applies again.
ScopedTimeZone::~ScopedTimeZone() {
  ::_putenv_s("TZ", saved_ ? saved_->c_str() : "");
  ::_tzset();
}

// From the system's zone through the Win32 API, which reads no TZ variable.
std::string inheritedZoneOffsetNow(const char*) {
  SYSTEMTIME utc;
  ::GetSystemTime(&utc);
  SYSTEMTIME local;
  FILETIME utcTime;
  FILETIME localTime;
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
      !::SystemTimeToFileTime(&utc, &utcTime) || !::SystemTimeToFileTime(&local, &localTime)) {
    return "?";
  }
  const auto ticks = [](const FILETIME& t) {
    return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                  t.dwLowDateTime);
  };
  const long long minutes = (ticks(localTime) - ticks(utcTime)) / (10'000'000LL * 60);
  if (minutes == 0) return "Z";
  char text[48];
  std::snprintf(text, sizeof text, "%c%02lld:%02lld", minutes < 0 ? '-' : '+', llabs(minutes) / 60,
                llabs(minutes) % 60);
  return text;
}

}  // namespace orrelin::testing
