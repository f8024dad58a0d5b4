#include <windows.h>

#include "base/threads.h"

namespace orrelin {

void lowerCurrentThreadPriority() {
  // One step below normal: bulk work still runs whenever the API's I/O thread does not.
  (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace orrelin
