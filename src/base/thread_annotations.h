// Clang thread-safety annotations (no-ops on other compilers), in the style of leveldb's.
// A clang build with -Wthread-safety checks them; see base/mutex.h for the annotated lock.
#ifndef ORRELIN_BASE_THREAD_ANNOTATIONS_H_
#define ORRELIN_BASE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define ORRELIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ORRELIN_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ORRELIN_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ORRELIN_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ORRELIN_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) ORRELIN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ORRELIN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ORRELIN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ORRELIN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

#endif  // ORRELIN_BASE_THREAD_ANNOTATIONS_H_
