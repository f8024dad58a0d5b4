#include "base/pause.h"

#include "base/event.h"

namespace orrelin {

Error pauseFor(const Clock& clock, const Context& context, SteadyClock::duration length) {
  if (Error e = context.err()) return e;
  if (length <= SteadyClock::duration::zero()) return Error::none();
  Event over;
  // Called off before `over` goes, waiting for a call that runs.
  Result<Alarm> alarm = clock.alarmAt(clock.steadyNow() + length, [&over] { over.set(); });
  if (!alarm.ok()) return alarm.error();
  if (!over.wait(context)) return context.err();
  return Error::none();
}

}  // namespace orrelin
