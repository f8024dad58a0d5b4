/*
 * Calls glibc's malloc_trim where __GLIBC__ is defined at this point.
 */
#include "service/memory_release.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orrelin {

void releaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace orrelin
