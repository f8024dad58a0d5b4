#include "service/connection_set.h"

namespace orrelin {

ConnectionSet::Id ConnectionSet::add(std::function<void()> close) {
  const Id id = entries_.emplace(entries_.end());
  id->self = id;
  id->close = std::move(close);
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
    idle_.push_back(*id);
  } else {
    idle_.erase(idle_.iterator_to(*id));
  }
}

bool ConnectionSet::closeOldestIdle() {
  if (idle_.empty()) return false;
  const Id id = idle_.front().self;
  setIdle(id, false);
  id->closed = true;
  ++closedCount_;
  id->close();
  return true;
}

}  // namespace orrelin
