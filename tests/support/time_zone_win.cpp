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

}  // namespace orrelin::testing
