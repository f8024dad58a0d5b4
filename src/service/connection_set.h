// The open connections of the HTTP server, for its connection cap.
//
// A connection is idle while it waits for the first byte of a request: a fresh one that has
// sent nothing yet, or a kept-alive one between requests. When the server is at its cap it
// closes the connection that has been idle longest to make room, as mature servers do, so
// idle sockets can never lock a front-end out. Connections in the middle of a request are
// never closed for room; the header time limit bounds how long a request's start can take.
//
// Thread-safety: none; the server's I/O thread owns the set.
#ifndef ORRELIN_SERVICE_CONNECTION_SET_H_
#define ORRELIN_SERVICE_CONNECTION_SET_H_

#include <boost/intrusive/list.hpp>
#include <cstddef>
#include <functional>
#include <list>

namespace orrelin {

class ConnectionSet {
 private:
  struct Entry;

 public:
  using Id = std::list<Entry>::iterator;

  // Adds an idle connection; `close` ends it and is called at most once, from
  // closeOldestIdle(). The entry stays until remove().
  Id add(std::function<void()> close);
  void remove(Id id);

  void setIdle(Id id, bool idle);
  // True once the set closed the connection for room.
  bool closed(Id id) const { return id->closed; }

  // Open connections, not counting those closed for room that have not ended yet.
  std::size_t open() const { return entries_.size() - closedCount_; }
  // Connections in the middle of a request.
  std::size_t busy() const { return open() - idle_.size(); }

  // Closes the connection idle longest; false when none is idle.
  bool closeOldestIdle();

 private:
  struct Entry {
    Id self;
    std::function<void()> close;
    // Links the entry into idle_ while it is idle: turning idle and busy, which every
    // request does, allocates nothing.
    boost::intrusive::list_member_hook<> idleHook;
    bool idle = false;
    bool closed = false;
  };
  using IdleList = boost::intrusive::list<
      Entry,
      boost::intrusive::member_hook<Entry, boost::intrusive::list_member_hook<>, &Entry::idleHook>>;

  std::list<Entry> entries_;
  IdleList idle_;  // oldest first
  std::size_t closedCount_ = 0;
};

}  // namespace orrelin

#endif  // ORRELIN_SERVICE_CONNECTION_SET_H_
