#include "service/http_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <exception>
#include <optional>
#include <set>

#include "service/answer_text.h"
#include "service/connection_set.h"
#include "service/memory_release.h"
#include "service/message_reader.h"
#include "service/pending_reply.h"
#include "service/socket_peek.h"
#include "service/worker_pool.h"

namespace orrelin {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using beast::error_code;

constexpr auto kUseAwaitable = net::use_awaitable;
// What an idle connection reads its next request's first bytes into.
constexpr std::size_t kFirstRead = 1024;
// The most read buffer an idle connection keeps.
constexpr std::size_t kKeptBuffer = 4096;
// The answer to a request shed for room while it waited for a worker.
constexpr std::string_view kServiceBusy = "503 Service Unavailable: too many requests wait\n";

// Accepting failed because the process or the system has no descriptor left.
bool outOfDescriptors(const error_code& ec) {
  return ec == net::error::no_descriptors ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

// The pool's options for `router`: unless a share is set, every route that runs on workers
// gets an equal share of them.
WorkerPool::Options poolFor(WorkerPool::Options options, const Router& router) {
  if (options.laneShare == 0) {
    const auto onWorkers = static_cast<std::size_t>(
        std::count_if(router.routes().begin(), router.routes().end(),
                      [](const Route& r) { return !r.handler.runsInline; }));
    options.laneShare =
        std::max<std::size_t>(1, options.maxThreads / std::max<std::size_t>(1, onWorkers));
  }
  return options;
}

// What a handler that threw answers.
ResponseWriter internalError(const char* what) {
  ResponseWriter w;
  respondError(w, Error(what ? std::string("internal error: ") + what : "internal error"), 500);
  return w;
}

// Runs the handler's serve stage; what it throws becomes a 500 answer.
void serveCatchingExceptions(const Route& route, ResponseWriter& w, Request& request) {
  try {
    route.handler.serve(w, request);
  } catch (const std::exception& e) {
    w = internalError(e.what());
  } catch (...) {
    w = internalError(nullptr);
  }
}

// Runs the handler's start stage; what it throws is answered 500 at once.
void startCatchingExceptions(const Route& route, const Request& request,
                             const std::shared_ptr<PendingReply>& pending) {
  try {
    route.handler.start(request, [pending](ResponseWriter w) { pending->reply(std::move(w)); });
  } catch (const std::exception& e) {
    pending->reply(internalError(e.what()));
  } catch (...) {
    pending->reply(internalError(nullptr));
  }
}

// Writes as much of `text` as the (non-blocking) socket takes without waiting, which for
// an answer of a few KiB is all of it: no asynchronous operation and no trip through the
// I/O loop. A full socket buffer is no error; the caller sends the rest asynchronously.
std::size_t sendNow(tcp::socket& socket, std::string_view text, error_code& ec) {
  const std::size_t n = socket.write_some(net::buffer(text), ec);
  if (ec == net::error::would_block || ec == net::error::try_again) ec = {};
  return ec ? 0 : n;
}

// The state a running handler shares with the connection that waits for it.
struct HandlerCall {
  // kWaiting until a worker takes the call up (kRunning) or the server sheds it for room
  // (kShed); whichever comes first wins, and a shed call never runs its handler.
  enum Stage { kWaiting, kRunning, kShed };

  explicit HandlerCall(const net::any_io_executor& executor)
      : finished(executor, SteadyClock::time_point::max()) {}
  bool moveOn(Stage to) {
    Stage from = kWaiting;
    return stage.compare_exchange_strong(from, to);
  }

  net::steady_timer finished;  // cancelled once the handler has returned
  std::atomic<Stage> stage{kWaiting};
  std::atomic<bool> done{false};
  CancelHandle cancel;    // stops the request's context
  bool watching = false;  // I/O thread only: the connection still waits
  // A handler that replies later: its answer on the way back (abandoned when the server goes).
  std::shared_ptr<PendingReply> pending;
};

// Watches the socket while a handler runs; a client that goes away stops the request's
// context. Data from the client (a pipelined request) ends the watch. `socket` is used only
// while call->watching, when the connection that owns it is still waiting.
void watchPeer(tcp::socket& socket, const std::shared_ptr<HandlerCall>& call) {
  auto onReadable = [&socket, call](error_code ec) {
    if (ec || !call->watching) return;
    switch (peekPeer(socket)) {
      case PeerState::kGone:
        call->cancel.cancel();
        return;
      case PeerState::kData:
        return;
      case PeerState::kNothing:
        watchPeer(socket, call);
        return;
    }
  };
  socket.async_wait(tcp::socket::wait_read, std::move(onReadable));
}

// One connection as the steps of its session share it.
struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}

  // The stream's time limit is changed only when it must: each change is timer bookkeeping,
  // and most requests need none (their header is complete in the first read).
  void expireAt(SteadyClock::time_point t) {
    stream.expires_at(t);
    expiring = true;
  }
  void expireNever() {
    if (expiring) stream.expires_never();
    expiring = false;
  }

  beast::tcp_stream stream;
  beast::flat_buffer buffer;  // bytes read and not parsed yet; may hold the next request
  ConnectionSet::Id id;
  // When the header of the request being read must be complete: a fresh connection's
  // counts from accept, a kept-alive one's from the request's first byte.
  SteadyClock::time_point headerDeadline;
  bool expiring = false;  // the stream has a time limit
};

// One request from its header to its answer. A fresh parser for each request.
struct Exchange {
  RequestParser parser;
  Request request;
  ResponseWriter answer;
  unsigned version = 11;
  bool keepAlive = false;      // as the client asked
  bool wantsContinue = false;  // "Expect: 100-continue"
  bool sentContinue = false;   // the interim answer went out
};

}  // namespace

class HttpServer::Impl {
 public:
  Impl(ServerLimits l, WorkerPool::Options workers)
      : limits(l), workerOptions(std::move(workers)) {}
  // Frames of connections still open are destroyed with `io`; they must not report back, nor
  // may a handler that replies later reach them.
  ~Impl() {
    shuttingDown = true;
    for (HandlerCall* call : calls) {
      if (call->pending) call->pending->abandon();
    }
  }

  net::awaitable<void> acceptLoop();
  // A connection's coroutine: its requests one after another, each read, served and
  // finished, until one of the steps ends the connection.
  net::awaitable<void> session(tcp::socket socket);
  // Reads the next request's header: idle until its first byte (a fresh connection within
  // its header time, a kept-alive one without limit), then the rest of the header within the
  // header time. False when the connection ends: the client went away or ran out of time,
  // the connection was closed for room, or the header was refused (answered 400 or 431).
  net::awaitable<bool> readRequest(Connection& c, Exchange& x, bool fresh);
  // Routes the request and runs its handler, leaving the answer in x.answer: the router's
  // 404/405, the admit stage's refusal, or, after the body is read up to the route's limit
  // ("100 Continue" first when the client waits for it), the handler's own answer. False
  // when the connection ends: a malformed body (answered 400), a client gone, a request
  // shed for room (answered 503).
  net::awaitable<bool> serveRequest(Connection& c, Exchange& x);
  // Sends the answer, then keeps the connection (true) or ends it: unread body is read and
  // dropped when small enough (limits.drainLimit within drainTime), else the connection
  // closes; so does one whose client asked to close or never got the "100 Continue" it
  // waited for.
  net::awaitable<bool> finishRequest(Connection& c, Exchange& x);
  net::awaitable<error_code> readBody(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                      RequestParser& parser, std::size_t limit, std::string& out);
  net::awaitable<bool> drainBody(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                 RequestParser& parser);
  // Runs a handler that is not runsInline on the pool, watching the socket meanwhile. While
  // it waits for a worker, the request may be shed for room: answered 503 and its
  // connection closed (conns.closed(id)); its handler then never runs. A handler that
  // replies later is started here and waited for without a worker, and is never shed.
  net::awaitable<void> runHandler(beast::tcp_stream& stream, ConnectionSet::Id id,
                                  const Route& route, ResponseWriter& w, Request& request,
                                  unsigned version);
  // Sends an answer: as much as the socket takes at once, the rest asynchronously. Returns
  // the transport's error, none once every byte is out.
  net::awaitable<error_code> sendAnswer(beast::tcp_stream& stream, const ResponseWriter& w,
                                        unsigned version, bool keepAlive, bool head);
  // Answers a message the server refuses itself (malformed, oversized) with plain `text` and
  // a line feed, and ends the connection.
  net::awaitable<void> refuse(beast::tcp_stream& stream, int status, std::string_view text);
  // Ends the connection after an answer: the client sees its end of data, then the socket
  // closes once the client closes too or stays silent (limits.lingerTime, lingerLimit).
  net::awaitable<void> closeGracefully(beast::tcp_stream& stream);

  void setIdle(ConnectionSet::Id id, bool idle);
  void connectionEnded(ConnectionSet::Id id);
  void slotChanged();
  void releaseMemoryWhenQuiet();

  const ServerLimits limits;
  const WorkerPool::Options workerOptions;
  const Router* router = nullptr;
  bool shuttingDown = false;
  ConnectionSet conns;           // I/O thread only
  std::set<HandlerCall*> calls;  // I/O thread only: handlers running now
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  net::steady_timer slotFreed{io};  // cancelled when a connection ends or turns idle
  net::steady_timer quiet{io};      // runs while free memory waits to be handed back
  bool releasePending = false;
  std::uint64_t requestsStarted = 0;  // I/O thread only: tells a quiet second from a busy one
  // Made by serve(), which knows the routes. Declared after io: destroyed (and joined)
  // first, so no handler outlives the connections.
  std::optional<WorkerPool> pool;
};

net::awaitable<void> HttpServer::Impl::acceptLoop() {
  for (;;) {
    // At the cap with no connection to close for room: wait until one ends, turns idle or
    // waits for a worker.
    while (conns.open() >= limits.maxConnections && !conns.mayMakeRoom()) {
      error_code ec;
      slotFreed.expires_at(SteadyClock::time_point::max());
      co_await slotFreed.async_wait(net::redirect_error(kUseAwaitable, ec));
    }
    error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(net::redirect_error(kUseAwaitable, ec));
    if (ec == net::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors with a client waiting: a connection makes room for it as at the
      // cap, and it is taken at once. With nobody waiting (the failure comes before that
      // check), none to close, or after another passing failure, back off and try again.
      if (outOfDescriptors(ec) && connectionWaiting(acceptor) && conns.makeRoom()) continue;
      net::steady_timer pause(io, std::chrono::milliseconds(50));
      co_await pause.async_wait(net::redirect_error(kUseAwaitable, ec));
      continue;
    }
    while (conns.open() >= limits.maxConnections && !conns.makeRoom()) {
      slotFreed.expires_at(SteadyClock::time_point::max());
      co_await slotFreed.async_wait(net::redirect_error(kUseAwaitable, ec));
    }
    socket.set_option(tcp::no_delay(true), ec);
    // The error boundary of a connection: whatever its coroutine throws ends it alone.
    net::co_spawn(io, session(std::move(socket)), [](std::exception_ptr) {});
  }
}

void HttpServer::Impl::slotChanged() { slotFreed.cancel(); }

void HttpServer::Impl::setIdle(ConnectionSet::Id id, bool idle) {
  conns.setIdle(id, idle);
  if (idle) {
    slotChanged();
    releaseMemoryWhenQuiet();
  }
}

void HttpServer::Impl::connectionEnded(ConnectionSet::Id id) {
  conns.remove(id);
  slotChanged();
  releaseMemoryWhenQuiet();
}

void HttpServer::Impl::releaseMemoryWhenQuiet() {
  if (conns.busy() != 0 || releasePending) return;
  releasePending = true;
  quiet.expires_after(limits.quietTime);
  // Only a whole quiet period counts: handing memory back walks the heap on the I/O thread,
  // which must not happen between two requests of a busy client.
  quiet.async_wait([this, seen = requestsStarted](error_code ec) {
    releasePending = false;
    if (ec) return;
    if (requestsStarted != seen) {
      releaseMemoryWhenQuiet();
    } else if (conns.busy() == 0) {
      releaseFreeMemory();
    }
  });
}

net::awaitable<void> HttpServer::Impl::session(tcp::socket socket) {
  Connection c(std::move(socket));
  c.id = conns.add([&c] {
    error_code ignored;
    c.stream.socket().close(ignored);
  });
  struct Leave {
    Impl* impl;
    ConnectionSet::Id id;
    ~Leave() {
      if (!impl->shuttingDown) impl->connectionEnded(id);
    }
  } leave{this, c.id};

  // Answers are written straight away as far as the socket takes them (see sendNow).
  error_code nonBlocking;
  c.stream.socket().non_blocking(true, nonBlocking);
  if (nonBlocking) co_return;
  c.headerDeadline = SteadyClock::now() + limits.headerTimeout;
  for (bool fresh = true;; fresh = false) {
    Exchange x;
    if (!co_await readRequest(c, x, fresh)) co_return;
    if (!co_await serveRequest(c, x)) co_return;
    if (!co_await finishRequest(c, x)) co_return;
    conns.setServed(c.id);
  }
}

net::awaitable<bool> HttpServer::Impl::readRequest(Connection& c, Exchange& x, bool fresh) {
  error_code ec;
  // Between requests a connection keeps no more buffer than it holds bytes, once a large
  // header has grown it (up to a megabyte); a small one is kept for the next request.
  if (c.buffer.capacity() > kKeptBuffer) c.buffer.shrink_to_fit();
  if (c.buffer.size() == 0) {
    // Idle until the first byte; either kind may be closed for room (conns.closed).
    setIdle(c.id, true);
    std::size_t n = 0;
    if (fresh) {
      c.expireAt(c.headerDeadline);
      n = co_await c.stream.async_read_some(c.buffer.prepare(kFirstRead),
                                            net::redirect_error(kUseAwaitable, ec));
    } else {
      // Without a time limit the stream adds nothing: the socket's own read is cheaper.
      c.expireNever();
      n = co_await c.stream.socket().async_read_some(c.buffer.prepare(kFirstRead),
                                                     net::redirect_error(kUseAwaitable, ec));
    }
    setIdle(c.id, false);
    ++requestsStarted;
    if (ec || conns.closed(c.id)) co_return false;
    c.buffer.commit(n);
  }

  x.parser.header_limit(static_cast<std::uint32_t>(limits.headerLimit));
  x.parser.body_limit(boost::none);
  // Most requests arrive whole in one read: only a header that is not complete yet is
  // waited for, within the header time (counted from a kept-alive request's first byte).
  ec = parseBuffered(c.buffer, x.parser);
  if (ec == http::error::need_more || (!ec && !x.parser.is_header_done())) {
    if (!fresh) c.headerDeadline = SteadyClock::now() + limits.headerTimeout;
    c.expireAt(c.headerDeadline);
    ec = co_await readHeader(c.stream, c.buffer, x.parser);
  }
  c.expireNever();
  if (ec == http::error::header_limit) {
    co_await refuse(c.stream, 431, "431 Request Header Fields Too Large");
    co_return false;
  }
  if (ec) {
    if (isMessageError(ec)) co_await refuse(c.stream, 400, "400 Bad Request");
    co_return false;  // otherwise the client went away or ran out of time
  }

  const auto& message = x.parser.get();
  RequestHead head = headOf(message);
  if (head.hosts > 1) {
    co_await refuse(c.stream, 400, "400 Bad Request: too many Host headers");
    co_return false;
  }
  x.version = message.version();
  x.keepAlive = message.keep_alive();
  x.wantsContinue = head.wantsContinue;
  x.request = std::move(head.request);
  co_return true;
}

net::awaitable<bool> HttpServer::Impl::serveRequest(Connection& c, Exchange& x) {
  const RouteMatch match = router->match(x.request.method, x.request.path);
  if (match.route == nullptr) {
    respondNoRoute(x.answer, match);
    co_return true;
  }
  const Route& route = *match.route;
  if (route.handler.admit && !route.handler.admit(x.answer, x.request)) co_return true;
  if (route.bodyLimit > 0) {
    error_code ec;
    if (x.wantsContinue && !x.parser.is_done()) {
      co_await net::async_write(c.stream, net::buffer("HTTP/1.1 100 Continue\r\n\r\n", 25),
                                net::redirect_error(kUseAwaitable, ec));
      if (ec) co_return false;
      x.sentContinue = true;
    }
    ec = co_await readBody(c.stream, c.buffer, x.parser, route.bodyLimit, x.request.body);
    if (ec) {
      if (isMessageError(ec)) co_await refuse(c.stream, 400, "400 Bad Request: " + ec.message());
      co_return false;  // otherwise the client went away
    }
  }
  if (route.handler.runsInline) {
    serveCatchingExceptions(route, x.answer, x.request);  // no context to stop, no socket to watch
    co_return true;
  }
  co_await runHandler(c.stream, c.id, route, x.answer, x.request, x.version);
  co_return !conns.closed(c.id);  // shed for room: answered already
}

net::awaitable<bool> HttpServer::Impl::finishRequest(Connection& c, Exchange& x) {
  // The answer goes first; unread body is dropped afterwards when it is small enough.
  bool keepAlive = x.keepAlive;
  bool drain = false;
  if (!x.parser.is_done()) {
    // A client waiting for "100 Continue" that it never got may still send its body or
    // may not: only closing the connection keeps the next request's framing safe.
    const auto remaining = x.parser.content_length_remaining();
    if ((x.wantsContinue && !x.sentContinue) || (remaining && *remaining > limits.drainLimit)) {
      keepAlive = false;
    }
    drain = keepAlive;
  }
  const bool head = x.request.method == "HEAD";
  if (co_await sendAnswer(c.stream, x.answer, x.version, keepAlive, head)) co_return false;
  if (drain) {
    c.stream.expires_after(limits.drainTime);  // when it runs out, the stream closes
    keepAlive = co_await drainBody(c.stream, c.buffer, x.parser);
    c.stream.expires_never();
  }
  if (!keepAlive) {
    co_await closeGracefully(c.stream);
    co_return false;
  }
  co_return true;
}

net::awaitable<error_code> HttpServer::Impl::readBody(beast::tcp_stream& stream,
                                                      beast::flat_buffer& buffer,
                                                      RequestParser& parser, std::size_t limit,
                                                      std::string& out) {
  out.resize(limit);
  std::size_t got = 0;
  while (!parser.is_done() && got < limit) {
    auto& body = parser.get().body();
    body.data = out.data() + got;
    body.size = limit - got;
    const error_code ec = co_await parseSome(stream, buffer, parser);
    got = limit - body.size;
    if (ec && ec != http::error::need_buffer) {
      out.resize(got);
      co_return ec;
    }
  }
  out.resize(got);
  co_return error_code{};
}

net::awaitable<bool> HttpServer::Impl::drainBody(beast::tcp_stream& stream,
                                                 beast::flat_buffer& buffer,
                                                 RequestParser& parser) {
  char scratch[16 * 1024];
  std::size_t drained = 0;
  while (!parser.is_done() && drained < limits.drainLimit) {
    auto& body = parser.get().body();
    const std::size_t room = std::min(sizeof scratch, limits.drainLimit - drained);
    body.data = scratch;
    body.size = room;
    const error_code ec = co_await parseSome(stream, buffer, parser);
    drained += room - body.size;
    if (ec && ec != http::error::need_buffer) co_return false;
  }
  co_return parser.is_done();
}

net::awaitable<void> HttpServer::Impl::runHandler(beast::tcp_stream& stream, ConnectionSet::Id id,
                                                  const Route& route, ResponseWriter& w,
                                                  Request& request, unsigned version) {
  auto [context, cancel] = withCancel(Context::background());
  request.context = context;
  auto call = std::make_shared<HandlerCall>(co_await net::this_coro::executor);
  call->cancel = cancel;

  // Bound to a named local before use: GCC 12 destroys captures of a lambda created inside
  // a co_await expression twice.
  std::function<void()> task = [call, &route, &w, &request] {
    if (call->moveOn(HandlerCall::kRunning)) serveCatchingExceptions(route, w, request);
    call->done.store(true);
    net::post(call->finished.get_executor(), [call] { call->finished.cancel(); });
  };
  const bool later = static_cast<bool>(route.handler.start);
  if (later) {
    call->moveOn(HandlerCall::kRunning);
    call->pending = std::make_shared<PendingReply>([call, &w](ResponseWriter answer) {
      w = std::move(answer);
      call->done.store(true);
      net::post(call->finished.get_executor(), [call] { call->finished.cancel(); });
    });
    calls.insert(call.get());  // from here on the server abandons the reply when it goes
    startCatchingExceptions(route, request, call->pending);
  } else {
    const auto lane = static_cast<WorkerPool::Lane>(&route - router->routes().data());
    if (Error e = pool->submit(std::move(task), lane)) {
      respondError(w, e, 500);  // the pool kept nothing that refers to this frame
      co_return;
    }
    calls.insert(call.get());
  }

  call->watching = true;
  watchPeer(stream.socket(), call);
  // Refers to the frame only: it is called while the request waits, and the connection set
  // may keep it after the frames are gone (when the server is destroyed).
  const bool head = request.method == "HEAD";
  std::function<bool()> shed = [&stream, waiting = call.get(), version, head] {
    if (!waiting->moveOn(HandlerCall::kShed)) return false;
    ResponseWriter busy;
    respondText(busy, 503, kServiceBusy);
    error_code ec;
    sendNow(stream.socket(), answerText(busy, version, false, head), ec);
    stream.socket().close(ec);
    return true;
  };
  if (!later) {
    conns.setWaiting(id, std::move(shed));
    slotChanged();
  }
  // The pool holds the task, which refers to this frame, until a worker has ended it.
  while (!call->done.load()) {
    error_code ec;
    co_await call->finished.async_wait(net::redirect_error(kUseAwaitable, ec));
  }
  conns.clearWaiting(id);
  call->watching = false;
  calls.erase(call.get());
  error_code ignored;
  stream.socket().cancel(ignored);
}

net::awaitable<error_code> HttpServer::Impl::sendAnswer(beast::tcp_stream& stream,
                                                        const ResponseWriter& w, unsigned version,
                                                        bool keepAlive, bool head) {
  const std::string text = answerText(w, version, keepAlive, head);
  error_code ec;
  const std::size_t sent = sendNow(stream.socket(), text, ec);
  if (!ec && sent < text.size()) {
    co_await net::async_write(stream, net::buffer(text) + sent,
                              net::redirect_error(kUseAwaitable, ec));
  }
  co_return ec;
}

net::awaitable<void> HttpServer::Impl::refuse(beast::tcp_stream& stream, int status,
                                              std::string_view text) {
  ResponseWriter w;
  w.setHeader("Content-Type", kTextContentType);
  w.writeHeader(status);
  w.write(text);
  w.write("\n");
  const error_code ec = co_await sendAnswer(stream, w, 11, false, false);
  if (!ec) co_await closeGracefully(stream);
}

net::awaitable<void> HttpServer::Impl::closeGracefully(beast::tcp_stream& stream) {
  error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  // Closing with unread bytes from the client would reset the connection, and the client
  // could lose the answer it has not read yet: read and drop while the client still sends.
  const auto until = SteadyClock::now() + limits.lingerLimit;
  char scratch[4096];
  while (!ec) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
    if (left.count() <= 0) break;
    stream.expires_after(std::min(limits.lingerTime, left));
    co_await stream.async_read_some(net::buffer(scratch), net::redirect_error(kUseAwaitable, ec));
  }
}

ServerLimits limitsForDescriptors(std::optional<std::uint64_t> descriptors) {
  ServerLimits limits;
  if (descriptors) {
    limits.maxConnections = std::clamp<std::uint64_t>(*descriptors / 2, 1, limits.maxConnections);
  }
  return limits;
}

HttpServer::HttpServer(ServerLimits limits, WorkerPool::Options workers)
    : impl_(std::make_unique<Impl>(limits, std::move(workers))) {}

HttpServer::~HttpServer() = default;

Error HttpServer::listen(const std::string& address, std::uint16_t port) {
  const std::string where = "listen tcp " + address + ":" + std::to_string(port) + ": ";
  error_code ec;
  const auto ip = net::ip::make_address_v4(address, ec);
  if (ec) return Error(where + ec.message());
  const tcp::endpoint endpoint(ip, port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Error(where + ec.message());
  return Error::none();
}

std::uint16_t HttpServer::port() const {
  error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

Error HttpServer::serve(const Router& router) {
  impl_->router = &router;
  impl_->pool.emplace(poolFor(impl_->workerOptions, router));
  std::exception_ptr failure;
  auto onEnd = [&failure](std::exception_ptr e) { failure = e; };
  net::co_spawn(impl_->io, impl_->acceptLoop(), std::move(onEnd));
  try {
    impl_->io.run();
  } catch (const std::exception& e) {
    return Error(std::string("serve: ") + e.what());
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return Error(std::string("serve: ") + e.what());
    } catch (...) {
      return Error("serve: unknown failure");
    }
  }
  return Error::none();
}

void HttpServer::stop() {
  net::post(impl_->io, [impl = impl_.get()] {
    error_code ec;
    impl->acceptor.close(ec);
    // Running handlers are told to stop; the pool waits for them when the server goes.
    for (HandlerCall* call : impl->calls) call->cancel.cancel();
    impl->io.stop();
  });
}

}  // namespace orrelin
