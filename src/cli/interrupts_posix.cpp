/*
 * Ctrl-C is turned into a counter and a byte in a pipe. The counter is what callers compare; the
 * pipe exists only so that waitFor() can sleep in poll() and be woken. Both are globals because a
 * signal handler has no object to work on.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "cli/interrupts.h"

namespace orrelin::cli {
namespace {

std::atomic<int> interrupts{0};
int wakeRead = -1;
int wakeWrite = -1;

// Only async-signal-safe calls: a counter and a byte into the wake-up pipe.
void onInterrupt(int) {
  // The handler may run between a failed call and the check of its errno in the interrupted code,
  // so the value is put back.
  const int saved = errno;
  interrupts.fetch_add(1);
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeWrite, &byte, 1);
  errno = saved;
}

class PosixInterrupts final : public Interrupts {
 public:
  void catchInterrupts() override {
    if (caught_) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;  // Ctrl-C keeps ending the process
    wakeRead = fds[0];
    // Both ends are stored before the handler is installed, since the handler writes to wakeWrite.
    wakeWrite = fds[1];
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    caught_ = true;
  }

  int count() const override { return interrupts.load(); }

  void waitFor(std::chrono::milliseconds bound, int seen) override {
    if (interrupts.load() != seen) return;
    if (wakeRead < 0) {
      ::poll(nullptr, 0, static_cast<int>(bound.count()));
      return;
    }
    pollfd p{wakeRead, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(bound.count()));
    // Bytes left in the pipe would make the next poll() return at once. The pipe is non-blocking,
    // so read() fails when it is empty and ends the loop.
    char drain[64];
    while (::read(wakeRead, drain, sizeof drain) > 0) {
    }
  }

 private:
  bool caught_ = false;
};

}  // namespace

Interrupts& realInterrupts() {
  static PosixInterrupts instance;
  return instance;
}

}  // namespace orrelin::cli
