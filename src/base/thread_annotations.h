// Clang thread-safety annotations (no-ops on other compilers), in the style of leveldb's.
#ifndef ORRELIN_BASE_THREAD_ANNOTATIONS_H_
#define ORRELIN_BASE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define ORRELIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ORRELIN_THREAD_ANNOTATION(x)
#endif

#define GUARDED_BY(x) ORRELIN_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(x) ORRELIN_THREAD_ANNOTATION(requires_capability(x))
#define EXCLUDES(x) ORRELIN_THREAD_ANNOTATION(locks_excluded(x))

#endif  // ORRELIN_BASE_THREAD_ANNOTATIONS_H_
