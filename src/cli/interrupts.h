// Ctrl-C, as a seam. Until catchInterrupts() is called, Ctrl-C ends the front-end as it ends
// any program (and with it the service it started). From then on each Ctrl-C (SIGINT on
// POSIX; the console's Ctrl+C and Ctrl+Break on Windows) is only counted, and the commands
// that follow a job decide what it means. The real one is per platform (interrupts_posix.cpp,
// interrupts_win.cpp); tests hand in one whose interrupts arrive on cue.
//
// Thread-safety: count() may be called from any thread; the rest from one thread.
#ifndef ORRELIN_CLI_INTERRUPTS_H_
#define ORRELIN_CLI_INTERRUPTS_H_

#include <chrono>

namespace orrelin::cli {

class Interrupts {
 public:
  virtual ~Interrupts() = default;
  // From now on, for the rest of the process, Ctrl-C is counted instead of ending it.
  virtual void catchInterrupts() = 0;
  // The interrupts counted so far.
  virtual int count() const = 0;
  // Returns once `bound` has passed or the count is no longer `seen`, whichever comes first
  // (at once when it differs already).
  virtual void waitFor(std::chrono::milliseconds bound, int seen) = 0;
};

// The process's own; lives for the whole process.
Interrupts& realInterrupts();

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_INTERRUPTS_H_
