/*
 * Swaps the process-wide TZ setting for a scope and, built on that swap, works out a zone's
 * current offset from UTC.
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "support/time_zone.h"

namespace orrelin::testing {

ScopedTimeZone::ScopedTimeZone(const char* tz) {
  // Copied, since setenv may overwrite getenv's text.
  if (const char* old = ::getenv("TZ")) saved_ = old;
  ::setenv("TZ", tz, 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (saved_) {
    ::setenv("TZ", saved_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

std::string inheritedZoneOffsetNow(const char* tz) {
  const ScopedTimeZone zone(tz);
  const time_t now = ::time(nullptr);
  struct tm fields;
  ::localtime_r(&now, &fields);
  // tm_gmtoff counts seconds east of UTC: -12600 gives -210 minutes, printed as "-03:30".
  const long minutes = fields.tm_gmtoff / 60;
  if (minutes == 0) return "Z";
  char text[48];
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", minutes < 0 ? '-' : '+', labs(minutes) / 60,
                labs(minutes) % 60);
  return text;
}

}  // namespace orrelin::testing
