#include <malloc.h>

#include "service/memory_release.h"

namespace orrelin {

// The C runtime hands the free blocks at the end of its heap back to the system; _heapmin
// answers 0 when it could.
bool releaseFreeMemory() { return _heapmin() == 0; }

}  // namespace orrelin
