// The two output pipes of a child on Windows, read at once. Anonymous pipes cannot be waited
// on together, so a thread per pipe reads it into a shared queue of pieces, which read()
// hands out in the order the pieces arrived. The queue is bounded: a child that prints
// faster than its reader takes is held back by its full pipe, as it would be without the
// threads. Internal to base/ (process_win.cpp).
//
// Thread-safety: read() from one thread at a time; the pump's own threads run beside it.
#ifndef ORRELIN_BASE_ENV_PIPE_PUMP_WIN_H_
#define ORRELIN_BASE_ENV_PIPE_PUMP_WIN_H_

#include <windows.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "base/cond_var.h"
#include "base/env/process.h"
#include "base/error.h"
#include "base/mutex.h"

namespace orrelin {

class PipePump {
 public:
  // Starts reading `output` and `error`, which must stay open until the pump is gone. Fails
  // when a thread cannot be started (nothing is read and no thread is left then).
  static Result<std::unique_ptr<PipePump>> start(HANDLE output, HANDLE error);
  // Waits for both threads: each ends when its pipe breaks, which the caller makes sure of
  // (it ends the child's job, and with it every writer) before the pump goes.
  ~PipePump();
  PipePump(const PipePump&) = delete;
  PipePump& operator=(const PipePump&) = delete;

  // The next piece (at most `size` bytes) and its stream; 0 once both pipes have ended; the
  // error of a read that failed otherwise.
  Result<std::size_t> read(char* buffer, std::size_t size, OutputStream& from) EXCLUDES(mu_);

 private:
  struct Piece {
    OutputStream stream;
    std::string bytes;
  };

  PipePump() = default;
  void pump(HANDLE pipe, OutputStream stream) EXCLUDES(mu_);

  Mutex mu_;
  CondVar changed_;
  std::deque<Piece> pieces_ GUARDED_BY(mu_);
  std::size_t queued_ GUARDED_BY(mu_) = 0;  // bytes in pieces_
  int reading_ GUARDED_BY(mu_) = 0;         // threads still reading
  Error failure_ GUARDED_BY(mu_);
  bool started_ GUARDED_BY(mu_) = false;  // both threads run: they may read
  bool closing_ GUARDED_BY(mu_) = false;
  std::thread threads_[2];
};

}  // namespace orrelin

#endif  // ORRELIN_BASE_ENV_PIPE_PUMP_WIN_H_
