// The route table: patterns of a method, a blank and an exact path.
//
// A handler has two stages. `admit` runs on the server's I/O thread as soon as the headers
// are in, before any body byte is read; it must be quick and must not block. When it answers
// (returns false) the request ends there. `serve` runs with the body read through the route's
// limit: on a worker thread, where it may block, or, for a handler marked runsInline, on the
// I/O thread itself, which saves two thread hand-overs per request. A handler that waits for
// work done elsewhere gives `start` instead of `serve`: it runs on the I/O thread, returns at
// once and hands the answer back later, so that its requests, however many, hold no thread
// while they wait.
//
// Thread-safety: routes are registered before serving starts and never change; lookups may
// then run from any thread.
#ifndef ORRELIN_SERVICE_ROUTER_H_
#define ORRELIN_SERVICE_ROUTER_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "service/request.h"
#include "service/response_writer.h"

namespace orrelin {

struct Handler {
  using Serve = std::function<void(ResponseWriter&, Request&)>;
  using Admit = std::function<bool(ResponseWriter&, const Request&)>;
  // Hands the answer back; may be called from any thread.
  using Reply = std::function<void(ResponseWriter)>;
  // Must not block, and must see to it that `reply` is called exactly once, also when the
  // request's context stops (the client went away, or the server stops); a reply that comes
  // after the server has gone is dropped. Keeps nothing of the request but copies (its
  // context may be copied and is kept until the reply).
  using Start = std::function<void(const Request&, Reply)>;

  Serve serve;
  Start start;  // set instead of serve
  Admit admit;  // empty: every request is admitted
  // serve never blocks (no tool run, no file or network I/O, only a short lock): it runs on
  // the server's I/O thread instead of a pool thread. Its request's context is never stopped.
  bool runsInline = false;
};

struct Route {
  std::string method;
  std::string path;
  Handler handler;
  std::size_t bodyLimit = 0;  // bytes of the body kept for the handler; 0 reads none
};

// What the router decided for a request.
struct RouteMatch {
  const Route* route = nullptr;  // set when a route serves the request
  int status = 0;                // 404 or 405 when no route serves it
  std::string allow;             // for 405: the methods the path accepts
};

class Router {
 public:
  // `pattern` is "METHOD /exact/path". A GET route also answers HEAD.
  void handle(std::string_view pattern, Handler handler, std::size_t bodyLimit = 0);

  RouteMatch match(std::string_view method, std::string_view path) const;

  // In the order registered; a match's route points into this list.
  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// Answers the router's own 404 and 405 (plain text, with Allow for 405).
void respondNoRoute(ResponseWriter& w, const RouteMatch& match);

}  // namespace orrelin

#endif  // ORRELIN_SERVICE_ROUTER_H_
