// Starting threads, as a seam: the job worker is started through it, so that tests can make
// thread creation fail as it does when the system's thread limit is reached.
//
// Thread-safety: may be used from any thread.
#ifndef ORRELIN_BASE_ENV_THREADS_H_
#define ORRELIN_BASE_ENV_THREADS_H_

#include <functional>
#include <thread>

#include "base/error.h"

namespace orrelin {

class ThreadLauncher {
 public:
  virtual ~ThreadLauncher() = default;
  // Runs `body` on a new thread. Fails (kUnavailable), running nothing, when the system
  // cannot create one; `body` is then destroyed without being called.
  virtual Result<std::jthread> startThread(std::function<void()> body) = 0;
};

// The system's threads; lives for the whole process.
ThreadLauncher& realThreadLauncher();

}  // namespace orrelin

#endif  // ORRELIN_BASE_ENV_THREADS_H_
