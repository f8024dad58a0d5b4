// The open connections of the HTTP server, for its connection cap.
//
// A connection is idle while it waits for the first byte of a request: a fresh one that has
// sent nothing yet, or a kept-alive one between requests. When the server needs room (at its
// cap, or out of descriptors) it closes an idle connection, as mature servers do, so idle
// sockets can never lock a front-end out: one that has never had a request answered first
// (the one idle longest), and only when none is left a kept-alive one (again the one idle
// longest), so a client that polls over its connection keeps it while a flood of silent
// connections goes. With none idle, it sheds a request that waits in line for a worker
// thread (its route holds its whole share of them): the one that joined the line last, which
// would wait longest. Connections whose request is being read or served are never closed
// for room; the header time limit bounds how long a request's start can take.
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

  // Adds an idle connection; `close` ends it and is called at most once, from makeRoom().
  // The entry stays until remove().
  Id add(std::function<void()> close);
  void remove(Id id);

  void setIdle(Id id, bool idle);
  // The connection has had a request answered: from its next idle wait on, it is closed for
  // room only after every idle connection that has not.
  void setServed(Id id);
  // The connection's request waits in line for a worker. `shed` answers it and ends the
  // connection, unless the request was taken up meanwhile: then it returns false and
  // changes nothing. It is called at most once, from makeRoom().
  void setWaiting(Id id, std::function<bool()> shed);
  // The request no longer waits (taken up, or ended).
  void clearWaiting(Id id);
  // True once the set closed the connection or shed its request for room.
  bool closed(Id id) const { return id->closed; }

  // Open connections, not counting those closed for room that have not ended yet.
  std::size_t open() const { return entries_.size() - closedCount_; }
  // Connections in the middle of a request.
  std::size_t busy() const { return open() - idle(); }
  // Whether makeRoom() may find a connection to end.
  bool mayMakeRoom() const { return idle() != 0 || !waiting_.empty(); }

  // Closes the idle connection that never had a request answered and has been idle longest,
  // else the kept-alive one idle longest, else sheds the waiting request that joined the line
  // last; false when none is left.
  bool makeRoom();

 private:
  struct Entry {
    Id self;
    std::function<void()> close;
    std::function<bool()> shed;  // set while waiting
    // Link the entry into fresh_ or kept_ while it is idle and into waiting_ while its request
    // waits: turning idle and busy, which every request does, allocates nothing.
    boost::intrusive::list_member_hook<> idleHook;
    boost::intrusive::list_member_hook<> waitingHook;
    bool idle = false;
    bool waiting = false;
    bool closed = false;
    bool served = false;  // a request of it was answered
  };
  using IdleList = boost::intrusive::list<
      Entry,
      boost::intrusive::member_hook<Entry, boost::intrusive::list_member_hook<>, &Entry::idleHook>>;
  using WaitingList = boost::intrusive::list<
      Entry, boost::intrusive::member_hook<Entry, boost::intrusive::list_member_hook<>,
                                           &Entry::waitingHook>>;

  void markClosed(Id id);
  std::size_t idle() const { return fresh_.size() + kept_.size(); }
  IdleList& idleListOf(const Entry& e) { return e.served ? kept_ : fresh_; }

  std::list<Entry> entries_;
  // Idle connections, oldest first: those never answered, and those kept alive.
  IdleList fresh_;
  IdleList kept_;
  WaitingList waiting_;  // in the order they joined the line
  std::size_t closedCount_ = 0;
};

}  // namespace orrelin

#endif  // ORRELIN_SERVICE_CONNECTION_SET_H_
