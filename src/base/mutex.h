// The mutex of the service's components, annotated so that clang's -Wthread-safety checks
// that every GUARDED_BY field is touched only with its mutex held.
//
// Rule of the code base: a Mutex is held only for copies and assignments of the fields it
// guards, never across a tool run, a network exchange, a file operation or an answer.
#ifndef ORRELIN_BASE_MUTEX_H_
#define ORRELIN_BASE_MUTEX_H_

#include <mutex>

#include "base/thread_annotations.h"

namespace orrelin {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

// Holds a Mutex for the lifetime of the object.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

}  // namespace orrelin

#endif  // ORRELIN_BASE_MUTEX_H_
