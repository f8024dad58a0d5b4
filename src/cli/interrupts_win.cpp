#include <windows.h>

#include <atomic>

#include "cli/interrupts.h"

namespace orrelin::cli {
namespace {

std::atomic<int> interrupts{0};
HANDLE wake = nullptr;  // auto-reset; set once an interrupt came

// Runs on a thread that the system starts for the event. Closing the console, log-off and
// shut-down are left to the default handler, which ends the process (and the kill-on-close
// job takes the service along).
BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  interrupts.fetch_add(1);
  ::SetEvent(wake);
  return TRUE;
}

class WinInterrupts final : public Interrupts {
 public:
  void catchInterrupts() override {
    if (wake != nullptr) return;
    wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wake == nullptr) return;  // Ctrl-C keeps ending the process
    ::SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
  }

  int count() const override { return interrupts.load(); }

  void waitFor(std::chrono::milliseconds bound, int seen) override {
    if (interrupts.load() != seen) return;
    if (wake == nullptr) {
      ::Sleep(static_cast<DWORD>(bound.count()));
      return;
    }
    ::WaitForSingleObject(wake, static_cast<DWORD>(bound.count()));
  }
};

}  // namespace

Interrupts& realInterrupts() {
  static WinInterrupts instance;
  return instance;
}

}  // namespace orrelin::cli
