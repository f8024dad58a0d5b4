// The loopback HTTP/1.1 server.
//
// One I/O thread runs a coroutine per connection. Per request: read the headers (a new
// connection has 10 s from accept to its first complete header; on a kept-alive connection
// the 10 s start with the next request's first byte), route (404/405), run the handler's
// admit stage, read the body only up to the route's limit (answering "Expect: 100-continue"
// first), run the handler, send the answer, then drain at most 256 KiB of unread body within
// a short time to keep the connection, else close it. A handler marked runsInline runs on
// the I/O thread; every other one runs on a bounded worker pool while the connection watches
// the socket (a client that disconnects stops the request's context). Reading bodies,
// writing answers and idle kept-alive connections have no time limit.
//
// Each route that runs on workers has a lane of its own in the pool, with an equal share of
// the workers (maxThreads / such routes, unless the pool's options set a share): requests
// beyond a route's share wait for it without a thread, so no number of slow requests to one
// route can hold back the others.
//
// Hostile clients: a malformed request gets 400 (431 for an oversized header or field) and
// only its own connection ends; nothing a connection does can end serve(). At the cap on
// connections, and when accepting fails for want of descriptors (EMFILE, ENFILE) while a
// client waits, an idle connection is closed to make room: the one idle longest of those that
// never had a request answered (fresh and silent), and only when none is left the kept-alive
// one idle longest (connection_set.h); with none idle, the request that joined a route's line
// for workers last is answered 503 and its connection closed (its handler never runs). A
// handler that replies later (Handler::start) waits without a worker and is never shed.
// Idle connections keep no read buffer, and once no request is in progress for a moment,
// free heap memory is handed back to the system.
//
// Thread-safety: listen() and serve() from one thread; stop() from any thread. stop() also
// stops the contexts of the handlers running at that moment.
#ifndef ORRELIN_SERVICE_HTTP_SERVER_H_
#define ORRELIN_SERVICE_HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "service/router.h"
#include "service/worker_pool.h"

namespace orrelin {

struct ServerLimits {
  std::chrono::milliseconds headerTimeout = std::chrono::seconds(10);
  std::size_t headerLimit = 1 << 20;
  std::size_t maxConnections = 512;
  // Unread body that is read and dropped after the answer to keep the connection, and how
  // long that may take; a connection with more, or slower, is closed.
  std::size_t drainLimit = 256 * 1024;
  std::chrono::milliseconds drainTime = std::chrono::seconds(2);
  // A closing connection reads and drops what the client still sends (closing with unread
  // bytes would reset the connection and could destroy the answer in flight): until the
  // client is silent for lingerTime, at most lingerLimit in all.
  std::chrono::milliseconds lingerTime = std::chrono::seconds(1);
  std::chrono::milliseconds lingerLimit = std::chrono::seconds(10);
  // How long no request must be in progress before free memory is handed back.
  std::chrono::milliseconds quietTime = std::chrono::seconds(1);
};

// The default limits for a process that may hold `descriptors` open descriptors (nullopt:
// no such limit): connections may take at most half of them, so that tool runs, files and
// fetches always find descriptors left.
ServerLimits limitsForDescriptors(std::optional<std::uint64_t> descriptors);

class HttpServer {
 public:
  explicit HttpServer(ServerLimits limits = {}, WorkerPool::Options workers = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens the listener on an IPv4 address; port 0 lets the system choose.
  Error listen(const std::string& address, std::uint16_t port);
  std::uint16_t port() const;

  // Serves with `router` (which must outlive serving) until stop(). Returns the error that
  // ended serving, or none after stop().
  Error serve(const Router& router);
  void stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orrelin

#endif  // ORRELIN_SERVICE_HTTP_SERVER_H_
