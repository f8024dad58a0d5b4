// Detections shared by the status requests that wait at the same time.
//
// A request joins the next detection that starts after it arrived: when none runs, one
// starts at once; while one runs, the request waits for the one after it, which starts as
// soon as the running one ends and which every request that arrives meanwhile joins too. So
// any number of waiting requests cost at most two detections, and every answer comes from a
// detection that began after its request did: as fresh as a detection of its own.
//
// Detections run one after another on a thread of this object's own, started when one is
// due and ending when none is, so a waiting request holds no thread. Each runs within a
// context of its own (the detector bounds it), which is stopped once every request that
// joined it has gone; a request whose context ends stops waiting at once.
//
// Thread-safety: every method may be called from any thread. mu_ guards only the two
// detections and the threads; no detection runs and no `done` is called with it held.
#ifndef ORRELIN_DEVICE_SHARED_DETECTION_H_
#define ORRELIN_DEVICE_SHARED_DETECTION_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "base/context.h"
#include "base/env/threads.h"
#include "base/error.h"
#include "base/mutex.h"
#include "device/detection.h"
#include "device/device.h"

namespace orrelin {

class SharedDetection {
 public:
  using Done = std::function<void(Result<Device>)>;

  // `detector` and `threads` must outlive this.
  SharedDetection(const WatchDetector& detector, ThreadLauncher& threads)
      : detector_(detector), threads_(threads) {}
  // Stops the running detection, answers the requests that wait for the next one with
  // "context canceled" (kCanceled) and waits for the detection's thread. No call may run.
  ~SharedDetection();
  SharedDetection(const SharedDetection&) = delete;
  SharedDetection& operator=(const SharedDetection&) = delete;

  // Joins the next detection that starts from now on. `done` is called exactly once, and must
  // be short: with the detection's outcome, on the detection's thread; or, when `context`
  // ends first, with the context's error, on the thread that ends it (on this one when it has
  // ended already); or with the error of a thread that cannot be started (kUnavailable).
  // The caller keeps `context` until `done` is called.
  void join(const Context& context, Done done) EXCLUDES(mu_);

  // join(), waiting on the calling thread for what `done` would get.
  Result<Device> detect(const Context& context) EXCLUDES(mu_);

  // How many requests wait now (for the running detection and the next one), and how many
  // detections have started so far. For tests, which wait until every request they made
  // has joined.
  std::size_t waiting() const EXCLUDES(mu_);
  std::uint64_t started() const EXCLUDES(mu_);

 private:
  struct Member;
  struct Round;

  // The detection thread: runs the due detection, answers its requests, and goes on with
  // the next one while there is one.
  void runRounds() EXCLUDES(mu_);
  // A request whose context ended leaves its detection (a no-op once it was answered); the
  // last one to leave a detection stops it, or drops it when it has not started.
  void leave(const Member* member) EXCLUDES(mu_);
  // No thread could be started: every waiting request is answered with `why`.
  void failWaiting(const Error& why) EXCLUDES(mu_);

  const WatchDetector& detector_;
  ThreadLauncher& threads_;
  mutable Mutex mu_;
  std::shared_ptr<Round> running_ GUARDED_BY(mu_);  // the detection under way, if any
  std::shared_ptr<Round> next_ GUARDED_BY(mu_);     // the one after it, while requests wait
  bool threadRuns_ GUARDED_BY(mu_) = false;         // a detection thread runs or is starting
  std::uint64_t started_ GUARDED_BY(mu_) = 0;
  bool closed_ GUARDED_BY(mu_) = false;
  // Detection threads, joined by the next start or the destructor (each has ended, or is
  // about to, once threadRuns_ is false).
  std::list<std::jthread> runners_ GUARDED_BY(mu_);
};

}  // namespace orrelin

#endif  // ORRELIN_DEVICE_SHARED_DETECTION_H_
