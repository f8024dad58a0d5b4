#include <sys/resource.h>
#include <unistd.h>

#include "base/threads.h"

namespace orrelin {

namespace {
// Between the default 0 and the lowest 19: bulk work still gets the processor whenever the
// API's I/O thread does not want it.
constexpr int kBulkNice = 10;
}  // namespace

void lowerCurrentThreadPriority() {
  // On Linux the nice value belongs to each thread; PRIO_PROCESS with a thread id sets it
  // for that thread alone.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kBulkNice);
}

}  // namespace orrelin
