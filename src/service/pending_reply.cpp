/*
 * Settles an answer once: whichever call first empties deliver_ under the mutex wins.
 */
#include "service/pending_reply.h"

#include <utility>

namespace orrelin {

void PendingReply::reply(ResponseWriter answer) {
  MutexLock lock(mu_);
  if (!deliver_) return;
  const Deliver deliver = std::exchange(deliver_, nullptr);
  deliver(std::move(answer));
}

void PendingReply::abandon() {
  // Outlives the lock's scope, so destructors of captured objects run with mu_ released.
  Deliver dropped;
  {
    MutexLock lock(mu_);
    dropped = std::exchange(deliver_, nullptr);
  }
}

}  // namespace orrelin
