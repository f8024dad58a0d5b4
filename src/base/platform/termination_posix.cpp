#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "base/platform/termination.h"

namespace orrelin {
namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kTerminationSignals) sigaddset(&set, sig);
  return set;
}

// Never runs: the signals stay blocked in every thread, and the waiting thread takes them.
// Its being there is what counts: the kernel drops a signal whose action is the default when
// it is sent to the first process of a PID namespace (a container's init), blocked or not.
void keepSignal(int) {}

}  // namespace

void ignoreWriteSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

void handleTerminationSignals(std::function<void()> onSignal) {
  const sigset_t set = terminationSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  struct sigaction action {};
  action.sa_handler = &keepSignal;
  sigemptyset(&action.sa_mask);
  for (const int sig : kTerminationSignals) ::sigaction(sig, &action, nullptr);
  std::thread([set, onSignal = std::move(onSignal)] {
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
    onSignal();
    // End as the signal's default action would, so the parent sees what ended the service.
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    // Still here: the first process of a PID namespace is not ended by a default action. End
    // with the status a shell reports for a process that the signal ended.
    ::_exit(128 + sig);
  }).detach();
}

}  // namespace orrelin
