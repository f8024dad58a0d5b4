#include "base/env/clock.h"

#include "base/env/alarm_queue.h"
#include "base/env/threads.h"
#include "base/mutex.h"

namespace orrelin {
namespace {

// The process's alarms and the thread that runs them. Never destroyed: an alarm may be
// pending in any thread until the process ends, and the thread waits for ever.
class AlarmThread {
 public:
  static AlarmThread& instance() {
    static AlarmThread* const thread = new AlarmThread;
    return *thread;
  }

  // Starts the thread unless it runs; a failed start is tried again by the next alarm.
  Error ensureStarted() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (started_) return Error::none();
    Result<std::jthread> thread =
        realThreadLauncher().startThread([this] { queue_.serveForever(); });
    if (!thread.ok()) return thread.error();
    thread.value().detach();
    started_ = true;
    return Error::none();
  }

  AlarmQueue& queue() { return queue_; }

 private:
  AlarmQueue queue_;
  Mutex mu_;
  bool started_ GUARDED_BY(mu_) = false;
};

class RealClock final : public Clock {
 public:
  SteadyClock::time_point steadyNow() const override { return SteadyClock::now(); }
  SystemClock::time_point systemNow() const override { return SystemClock::now(); }
  Result<Alarm> alarmAt(SteadyClock::time_point when, std::function<void()> fire) const override {
    AlarmThread& thread = AlarmThread::instance();
    if (Error e = thread.ensureStarted()) return e;
    return thread.queue().add(when, std::move(fire));
  }
};

}  // namespace

const Clock& realClock() {
  static const RealClock clock;
  return clock;
}

}  // namespace orrelin
