// How the service meets the signals that end a process. Implemented per platform
// (termination_posix.cpp).
#ifndef ORRELIN_BASE_PLATFORM_TERMINATION_H_
#define ORRELIN_BASE_PLATFORM_TERMINATION_H_

#include <functional>

namespace orrelin {

// Makes the signals that a failing write raises (SIGPIPE, SIGXFSZ) harmless: the write
// reports an error instead, as a full disk does.
void ignoreWriteSignals();

// Blocks the termination signals (SIGTERM, SIGINT, SIGHUP) in the calling thread, and so in
// every thread it starts afterwards, gives them a handler of the process's own (so that they
// reach it also as the first process of a PID namespace, a container's init), and starts a
// detached thread that waits for one. On the first, `onSignal` runs on that thread; then the
// process ends as that signal's default action ends it (as a container's init, which that
// action does not end, with exit status 128 + the signal's number). Call once, before any
// other thread starts.
void handleTerminationSignals(std::function<void()> onSignal);

}  // namespace orrelin

#endif  // ORRELIN_BASE_PLATFORM_TERMINATION_H_
