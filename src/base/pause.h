// A pause on a Clock that a Context ends early: the wait between two attempts of a transfer.
// It runs on the clock's alarms, so a test moves it with a fake clock instead of waiting.
#ifndef ORRELIN_BASE_PAUSE_H_
#define ORRELIN_BASE_PAUSE_H_

#include "base/context.h"
#include "base/env/clock.h"
#include "base/error.h"

namespace orrelin {

// Waits until `clock` has moved on by `length`, or the context ends, whichever comes first.
// No error when the pause ran its length; the context's error when it ended first (at once,
// also when it had ended before the call); the clock's error when it cannot set an alarm. A
// length of zero or less does not wait.
Error pauseFor(const Clock& clock, const Context& context, SteadyClock::duration length);

}  // namespace orrelin

#endif  // ORRELIN_BASE_PAUSE_H_
