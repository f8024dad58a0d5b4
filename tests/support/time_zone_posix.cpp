#include <stdlib.h>
#include <time.h>

#include "support/time_zone.h"

namespace orrelin::testing {

ScopedTimeZone::ScopedTimeZone(const char* tz) {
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

}  // namespace orrelin::testing
