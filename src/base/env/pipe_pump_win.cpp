/*
 * Merges the two pipes of a child into one queue: a thread per pipe appends chunks, and read()
 * takes from the front. One mutex guards the shared state and one condition variable signals its
 * changes. The threads wait until start() has created both, so a half-made pump consumes no
 * output.
 */
#include "base/env/pipe_pump_win.h"

#include <algorithm>
#include <system_error>

#include "base/internal/os_error.h"

namespace orrelin {
namespace {

constexpr DWORD kReadBytes = 64 * 1024;
// How much may wait in the queue before the threads stop reading.
constexpr std::size_t kQueueBytes = 1 << 20;

}  // namespace

Result<std::unique_ptr<PipePump>> PipePump::start(HANDLE output, HANDLE error) {
  std::unique_ptr<PipePump> pump(new PipePump());
  const HANDLE pipes[2] = {output, error};
  const OutputStream streams[2] = {OutputStream::kOutput, OutputStream::kError};
  for (int i = 0; i < 2; ++i) {
    try {
      pump->threads_[i] = std::thread(&PipePump::pump, pump.get(), pipes[i], streams[i]);
    } catch (const std::system_error& e) {
      // A thread started already has not read yet: it ends at once, and the pump with it.
      return Error(ErrorKind::kUnavailable, std::string("cannot start a thread: ") + e.what());
    }
  }
  {
    MutexLock lock(pump->mu_);
    pump->reading_ = 2;
    pump->started_ = true;
  }
  pump->changed_.notifyAll();
  return pump;
}

PipePump::~PipePump() {
  {
    MutexLock lock(mu_);
    closing_ = true;
  }
  changed_.notifyAll();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void PipePump::pump(HANDLE pipe, OutputStream stream) {
  {
    // Both threads run, or neither reads.
    MutexLock lock(mu_);
    changed_.wait(mu_, [this]() REQUIRES(mu_) { return started_ || closing_; });
    if (!started_) return;
  }
  std::string chunk(kReadBytes, '\0');
  Error failed;
  for (;;) {
    DWORD n = 0;
    // Read without the lock, so that a silent pipe blocks neither read() nor the other thread.
    if (!::ReadFile(pipe, chunk.data(), kReadBytes, &n, nullptr)) {
      const DWORD err = ::GetLastError();
      if (err != ERROR_BROKEN_PIPE) failed = osError("read", "", static_cast<int>(err));
      break;
    }
    if (n == 0) continue;  // a zero-byte write of the child
    MutexLock lock(mu_);
    // The test comes before the append, so the queue can overshoot: at 1,048,575 queued bytes a
    // full chunk still goes in, making 1,114,111.
    changed_.wait(mu_, [this]() REQUIRES(mu_) { return queued_ < kQueueBytes || closing_; });
    if (closing_) break;
    pieces_.push_back(Piece{stream, chunk.substr(0, n)});
    queued_ += n;
    changed_.notifyAll();
  }
  {
    MutexLock lock(mu_);
    --reading_;
    if (failed && failure_.ok()) failure_ = failed;
  }
  changed_.notifyAll();
}

Result<std::size_t> PipePump::read(char* buffer, std::size_t size, OutputStream& from) {
  MutexLock lock(mu_);
  changed_.wait(mu_, [this]() REQUIRES(mu_) { return !pieces_.empty() || reading_ == 0; });
  if (pieces_.empty()) {
    // Reached only with the queue empty and both threads ended, so the pieces read before a
    // failure are handed out first.
    if (failure_) return failure_;
    return std::size_t{0};
  }
  Piece& next = pieces_.front();
  const std::size_t n = std::min(size, next.bytes.size());
  next.bytes.copy(buffer, n);
  from = next.stream;
  // With a 100-byte piece and a size of 60, 60 bytes go out and 40 stay in front for the next
  // call.
  next.bytes.erase(0, n);
  if (next.bytes.empty()) pieces_.pop_front();
  queued_ -= n;
  changed_.notifyAll();
  return n;
}

}  // namespace orrelin
