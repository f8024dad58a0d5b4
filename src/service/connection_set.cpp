#include "service/connection_set.h"

namespace orrelin {

ConnectionSet::Id ConnectionSet::add(std::function<void()> close) {
  const Id id = entries_.emplace(entries_.end(), Entry{std::move(close), {}, false, false});
  setIdle(id, true);
  return id;
}

void ConnectionSet::remove(Id id) {
  setIdle(id, false);
  if (id->closed) --closedCount_;
  entries_.erase(id);
}

void ConnectionSet::setIdle(Id id, bool idle) {
  if (id->idle == idle || id->closed) return;
  id->idle = idle;
  if (idle) {
    id->idlePos = idle_.insert(idle_.end(), id);
  } else {
    idle_.erase(id->idlePos);
  }
}

bool ConnectionSet::closeOldestIdle() {
  if (idle_.empty()) return false;
  const Id id = idle_.front();
  setIdle(id, false);
  id->closed = true;
  ++closedCount_;
  id->close();
  return true;
}

}  // namespace orrelin
