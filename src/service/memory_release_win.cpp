#include <malloc.h>

#include "service/memory_release.h"

namespace orrelin {

// The C runtime hands the free blocks at the end of its heap back to the system.
void releaseFreeMemory() { _heapmin(); }

}  // namespace orrelin
