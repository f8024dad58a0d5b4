#include <pthread.h>
#include <signal.h>

#include <thread>

#include "base/platform/termination.h"

namespace orrelin {
namespace {

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void ignoreWriteSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

void handleTerminationSignals(std::function<void()> onSignal) {
  const sigset_t set = terminationSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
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
  }).detach();
}

}  // namespace orrelin
