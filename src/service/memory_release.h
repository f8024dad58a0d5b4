// Hands memory that the allocator keeps after a burst of connections back to the system.
#ifndef ORRELIN_SERVICE_MEMORY_RELEASE_H_
#define ORRELIN_SERVICE_MEMORY_RELEASE_H_

namespace orrelin {

// Returns free heap pages to the system where the C library allows it (glibc's
// malloc_trim, the C runtime's _heapmin on Windows). True when the allocator reports that it
// handed memory back; false when there was nothing to hand back or the platform has no such
// call. Costs a walk over the heap: call it when the service has gone quiet, not per
// request. Thread-safe.
bool releaseFreeMemory();

}  // namespace orrelin

#endif  // ORRELIN_SERVICE_MEMORY_RELEASE_H_
