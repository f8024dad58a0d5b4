// The loopback HTTP/1.1 server.
//
// One I/O thread runs a coroutine per connection; handlers run on worker threads. Per
// request: read the headers (a new connection has 10 s from accept to its first complete
// header; on a kept-alive connection the 10 s start with the next request's first byte),
// route (404/405), run the handler's admit stage, read the body only up to the route's
// limit (answering "Expect: 100-continue" first), run the handler on a worker while watching
// the socket (a client that disconnects stops the request's context), send the answer, and
// drain at most 256 KiB of unread body to keep the connection, else close it. Reading
// bodies, writing answers and idle kept-alive connections have no time limit.
//
// Thread-safety: listen() and serve() from one thread; stop() from any thread. stop() also
// stops the contexts of the handlers running at that moment.
#ifndef ORRELIN_SERVICE_HTTP_SERVER_H_
#define ORRELIN_SERVICE_HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "service/router.h"

namespace orrelin {

struct ServerLimits {
  std::chrono::milliseconds headerTimeout = std::chrono::seconds(10);
  std::size_t headerLimit = 1 << 20;
  std::size_t maxConnections = 512;
  std::size_t drainLimit = 256 * 1024;
  // How long a closing connection still reads and drops what the client sends.
  std::chrono::milliseconds lingerTime = std::chrono::milliseconds(500);
};

class HttpServer {
 public:
  explicit HttpServer(ServerLimits limits = {});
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
