#include "base/env/clock.h"

namespace orrelin {
namespace {

class RealClock final : public Clock {
 public:
  SteadyClock::time_point steadyNow() const override { return SteadyClock::now(); }
  SystemClock::time_point systemNow() const override { return SystemClock::now(); }
};

}  // namespace

const Clock& realClock() {
  static const RealClock clock;
  return clock;
}

}  // namespace orrelin
