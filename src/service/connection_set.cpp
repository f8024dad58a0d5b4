/*
 * Tracks each connection as idle, waiting or busy and picks the one to give up when room is
 * needed. An entry closed for room stays in entries_, counted by closedCount_, until remove()
 * erases it.
 */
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
  clearWaiting(id);
  if (id->closed) --closedCount_;
  entries_.erase(id);
}

void ConnectionSet::setIdle(Id id, bool idle) {
  if (id->idle == idle || id->closed) return;
  id->idle = idle;
  IdleList& list = idleListOf(*id);
  if (idle) {
    list.push_back(*id);
  } else {
    list.erase(list.iterator_to(*id));
  }
}

void ConnectionSet::setServed(Id id) {
  if (id->served) return;
  // Moves to the other list when idle now.
  const bool idle = id->idle;
  // Must unlink before `served` changes: idleListOf() chooses the list by that flag, and would
  // otherwise erase from a list that the entry is not in.
  setIdle(id, false);
  id->served = true;
  setIdle(id, idle);
}

void ConnectionSet::setWaiting(Id id, std::function<bool()> shed) {
  if (id->waiting || id->closed) return;
  id->waiting = true;
  id->shed = std::move(shed);
  waiting_.push_back(*id);
}

void ConnectionSet::clearWaiting(Id id) {
  if (!id->waiting) return;
  id->waiting = false;
  id->shed = nullptr;
  waiting_.erase(waiting_.iterator_to(*id));
}

void ConnectionSet::markClosed(Id id) {
  id->closed = true;
  ++closedCount_;
}

bool ConnectionSet::makeRoom() {
  for (IdleList* list : {&fresh_, &kept_}) {
    if (list->empty()) continue;
    const Id id = list->front().self;
    // Comes before markClosed(), since setIdle() ignores closed entries and would leave this one
    // linked.
    setIdle(id, false);
    markClosed(id);
    id->close();
    return true;
  }
  while (!waiting_.empty()) {
    const Id id = waiting_.back().self;
    // Taken out first because clearWaiting() empties id->shed.
    const std::function<bool()> shed = std::move(id->shed);
    clearWaiting(id);
    // False means a worker took the request up meanwhile, so the next newest is tried.
    if (shed()) {
      markClosed(id);
      return true;
    }
  }
  return false;
}

}  // namespace orrelin
