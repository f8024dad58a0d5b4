#include <windows.h>

#include <mutex>

#include "base/platform/termination.h"

namespace orrelin {
namespace {

std::function<void()>* onTermination = nullptr;  // set once, before any event can come
std::once_flag terminationOnce;

// Runs on a thread the system starts for the event. Returning FALSE hands the event on to the
// default handler, which ends the process as Ctrl+C, Ctrl+Break or closing the console would.
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      std::call_once(terminationOnce, [] { (*onTermination)(); });
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

// A write to a pipe whose reader has gone fails with an error on Windows; there is no
// signal to ignore.
void ignoreWriteSignals() {}

// Windows has no termination signals; the console's control events (Ctrl+C, Ctrl+Break,
// closing the console, log-off, shut-down) take their place.
void handleTerminationSignals(std::function<void()> onSignal) {
  onTermination = new std::function<void()>(std::move(onSignal));  // lives to the end
  ::SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
}

}  // namespace orrelin
