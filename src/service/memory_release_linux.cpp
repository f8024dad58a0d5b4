// The C library's macros (__GLIBC__) come with its first header, so one is included before
// they are tested: tested earlier, they are never defined and the trim compiles to nothing.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "service/memory_release.h"

namespace orrelin {

bool releaseFreeMemory() {
#if defined(__GLIBC__)
  return malloc_trim(0) == 1;
#else
  return false;
#endif
}

}  // namespace orrelin
