// Hands memory that the allocator keeps after a burst of connections back to the system.
#ifndef ORRELIN_SERVICE_MEMORY_RELEASE_H_
#define ORRELIN_SERVICE_MEMORY_RELEASE_H_

namespace orrelin {

// Returns free heap pages to the system where the C library allows it (glibc's
// malloc_trim); does nothing elsewhere. Costs a walk over the heap: call it when the
// service has gone quiet, not per request. Thread-safe.
void releaseFreeMemory();

}  // namespace orrelin

#endif  // ORRELIN_SERVICE_MEMORY_RELEASE_H_
