// What every command works with: the service's API, the console, Ctrl-C and the clock, all
// seams, and the output form the user asked for.
#ifndef ORRELIN_CLI_SESSION_H_
#define ORRELIN_CLI_SESSION_H_

#include <chrono>

#include "base/env/clock.h"
#include "cli/api.h"
#include "cli/console.h"
#include "cli/interrupts.h"
#include "cli/job_follower.h"

namespace orrelin::cli {

struct Session {
  Api& api;
  Console& console;
  Interrupts& interrupts;
  const Clock& clock;
  // --json: one JSON document of the service's answers on standard output, nothing else
  // there; prompts and notes go to standard error.
  bool json = false;
  std::chrono::milliseconds pollInterval = kPollInterval;
};

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_SESSION_H_
