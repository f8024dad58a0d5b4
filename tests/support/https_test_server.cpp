/*
 * Runs a real HTTPS server on the loopback interface that plays scripted answers. One thread runs
 * the I/O context: acceptLoop() starts a session coroutine for each connection, and a session
 * reads requests in turn, picks and shapes a copy of the scripted answer, records the request and
 * sends the result with its scripted faults. Scripts, recorded requests and hang-up counts are
 * shared with the test's threads under `mu`. The pause and release state has no lock and belongs
 * to the I/O thread, so resume() and release() post their changes to it.
 */
#include "support/https_test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace orrelin::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Without a '?' find() returns npos and the whole target is kept; "/w?x=1" becomes "/w".
std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace

// Changes only the status and adds Location; the other settings of `with` stay, so a redirect can
// also be held or cut.
ScriptedAnswer redirectTo(const std::string& location, ScriptedAnswer with) {
  with.status = 302;
  with.headers.emplace_back("Location", location);
  return with;
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (lower(k) == lower(name)) return v;
  }
  return std::nullopt;
}

struct HttpsTestServer::Impl {
  // Declared first, destroyed last: sessions still open when `io` goes count their end.
  mutable std::mutex mu;
  // Signalled under `mu` for a new request as well as a hang-up, so each waiter checks its own
  // condition again.
  std::condition_variable changed;
  // Keyed by the path without its query, as answerFor() strips that before the look-up.
  std::map<std::string, ScriptedAnswer> answers;
  std::vector<RecordedRequest> recorded;
  int hangUps = 0;
  // The I/O thread's only: answers waiting at their pauseAt, and whether resume() was called.
  std::vector<asio::steady_timer*> paused;
  bool resumed = false;

  asio::io_context io;
  // I/O thread only: answers held for release wait on the timer, which release() cancels.
  asio::steady_timer releaseTimer{io, asio::steady_timer::time_point::max()};
  bool released = false;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  TempDir dir;
  std::thread thread;

  // The answer scripted for `target`; a cut it holds is used up.
  ScriptedAnswer answerFor(const std::string& target) {
    std::lock_guard lock(mu);
    const auto it = answers.find(pathOf(target));
    if (it == answers.end()) return ScriptedAnswer{.status = 404, .body = "not found\n"};
    // The copy is taken before the script changes, so this request still gets the cut and the old
    // body, and the next one gets the new body uncut.
    ScriptedAnswer a = it->second;
    if (it->second.cutOnceAt && it->second.changedAfterCut) {
      it->second.body = *it->second.changedAfterCut;
    }
    it->second.cutOnceAt.reset();
    return a;
  }

  // Narrows `a` to the range that `request` asks for, when it honours ranges; then cuts it
  // where it is scripted to break off.
  static void shape(ScriptedAnswer& a, const http::request<http::string_body>& request) {
    // An absent header reads as an empty string here. A range that is not taken, such as one
    // starting at or past the end, leaves the scripted status and the whole body.
    const std::string range(request[http::field::range]);
    const std::string ifRange(request[http::field::if_range]);
    std::string etag;
    for (const auto& [k, v] : a.headers) {
      if (lower(k) == "etag") etag = v;
    }
    std::size_t start = 0;
    // The 7 is the length of "bytes=" plus the final dash: "bytes=100-" has 10 characters, so 3
    // are parsed. A nonempty If-Range must equal the scripted ETag exactly.
    if (a.honoursRanges && range.starts_with("bytes=") && range.ends_with("-") &&
        (ifRange.empty() || ifRange == etag) &&
        std::istringstream(range.substr(6, range.size() - 7)) >> start && start < a.body.size()) {
      a.status = 206;
      a.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                  std::to_string(a.body.size() - 1) + "/" +
                                                  std::to_string(a.body.size()));
      a.body.erase(0, start);
      // The extra bytes go out without a Content-Length, while Content-Range still names the true
      // end, so the client has to notice the excess itself.
      if (a.overrunRanges) {
        a.undeclaredLength = true;
        a.body += std::string(*a.overrunRanges, 'x');
      }
    }
    // The cut counts from the start of the narrowed body. A 1000-byte body asked for from 400 with
    // a cut at 100 declares 600 bytes and sends 100. A cut at or past the end changes nothing.
    const std::optional<std::size_t> cut = a.cutOnceAt ? a.cutOnceAt : a.cutEvery;
    if (cut && *cut < a.body.size()) {
      a.declaredLength = a.body.size();
      a.body.resize(*cut);
    }
  }

  void record(RecordedRequest r) {
    std::lock_guard lock(mu);
    recorded.push_back(std::move(r));
    changed.notify_all();
  }

  void noteHangUp() {
    std::lock_guard lock(mu);
    ++hangUps;
    changed.notify_all();
  }

  // Sends `data` as it is, or as one chunk (nothing for no data: an empty chunk would end
  // the body).
  static asio::awaitable<void> sendBody(asio::ssl::stream<tcp::socket>& stream,
                                        std::string_view data, bool chunked) {
    if (data.empty()) co_return;
    // The chunk size is written in hexadecimal, so 26 bytes are announced as "1a". `head` is a
    // named local because async_write does not copy the buffer it sends from.
    if (chunked) {
      std::ostringstream size;
      size << std::hex << data.size() << "\r\n";
      const std::string head = size.str();
      co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
    }
    co_await asio::async_write(stream, asio::buffer(data), asio::use_awaitable);
    if (chunked) co_await asio::async_write(stream, asio::buffer("\r\n", 2), asio::use_awaitable);
  }

  asio::awaitable<void> waitForResume() {
    // resume() does its work on this same thread, so it cannot slip in between this check and the
    // wait below.
    if (resumed) co_return;
    asio::steady_timer timer(io, asio::steady_timer::time_point::max());
    paused.push_back(&timer);
    boost::system::error_code ec;
    // The timer is set to the end of time, so cancelling it is what wakes the session. The
    // cancellation arrives as an error in `ec`; without redirect_error it would throw and end the
    // session.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // The timer lives in this coroutine's frame, so its pointer must leave the list before the
    // frame goes.
    std::erase(paused, &timer);
  }

  asio::awaitable<void> session(tcp::socket socket) {
    // Every end of a connection counts, also one that ends in the handshake because the
    // client gave up before its request arrived.
    struct HangUp {
      Impl* self;
      // Declared before the stream and so destroyed after it: the socket is already closed when
      // the hang-up is counted.
      ~HangUp() { self->noteHangUp(); }
    } hangUp{this};
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    // Kept across requests, since a read may take in bytes that belong to the next one.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      // A failed read, such as the client closing the connection, throws out of the loop and ends
      // the session; the detached spawn drops the exception.
      co_await http::async_read(stream, buffer, request, asio::use_awaitable);
      RecordedRequest r;
      r.target = std::string(request.target());
      for (const auto& field : request) {
        r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      ScriptedAnswer a = answerFor(r.target);
      shape(a, request);
      // Recorded after the answer is chosen, so a test that has seen the request can script the
      // path anew without changing this answer.
      record(std::move(r));
      if (a.neverAnswer) {
        char byte = 0;
        boost::system::error_code ec;
        // Sends nothing and waits for the client to leave, which completes the read with an error.
        co_await stream.async_read_some(asio::buffer(&byte, 1),
                                        asio::redirect_error(asio::use_awaitable, ec));
        co_return;
      }
      // Once release() has run, later held answers go straight through.
      if (a.heldUntilReleased && !released) {
        boost::system::error_code ec;
        co_await releaseTimer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      std::string out = "HTTP/1.1 " + std::to_string(a.status) + " Scripted\r\n";
      for (const auto& [k, v] : a.headers) out += k + ": " + v + "\r\n";
      if (a.chunked) {
        out += "Transfer-Encoding: chunked\r\n\r\n";
      } else if (a.undeclaredLength || a.endless) {
        out += "Connection: close\r\n\r\n";
      } else {
        out += "Content-Length: " + std::to_string(a.declaredLength.value_or(a.body.size())) +
               "\r\n\r\n";
      }
      co_await asio::async_write(stream, asio::buffer(out), asio::use_awaitable);
      // A view into `a`, whose body must stay unchanged until the last send is done.
      const std::string_view body = a.body;
      // A pause point past the end sends the whole body first and still waits. In a chunked answer
      // the pause splits the body into two chunks.
      const std::size_t first = std::min(a.pauseAt.value_or(body.size()), body.size());
      co_await sendBody(stream, body.substr(0, first), a.chunked);
      if (a.pauseAt) {
        co_await waitForResume();
        co_await sendBody(stream, body.substr(first), a.chunked);
      }
      if (a.chunked) {
        // The zero-size chunk ends the body. The explicit count leaves out the literal's
        // terminating null.
        co_await asio::async_write(stream, asio::buffer("0\r\n\r\n", 5), asio::use_awaitable);
      }
      if (a.endless) {
        // Ends (with an error) when the client leaves.
        const std::string piece = a.body.empty() ? std::string(16 * 1024, 'x') : a.body;
        for (;;) co_await asio::async_write(stream, asio::buffer(piece), asio::use_awaitable);
      }
      // The client has been promised more bytes than it got; the connection stays open and silent
      // until the client leaves.
      if (a.declaredLength && a.stallAfterBody) {
        char byte = 0;
        boost::system::error_code ec;
        co_await stream.async_read_some(asio::buffer(&byte, 1),
                                        asio::redirect_error(asio::use_awaitable, ec));
        co_return;
      }
      if (a.undeclaredLength) {
        boost::system::error_code ec;
        // An orderly TLS shutdown tells the client that the body is complete and not cut off.
        co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
        co_return;
      }
      if (a.declaredLength) {
        // Closes the socket without a TLS shutdown, so the client sees the connection break in the
        // middle of the body.
        stream.lowest_layer().close();
        co_return;
      }
    }
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      // Runs the session on its own, so one that is held or stalled does not keep other
      // connections from being accepted.
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

HttpsTestServer::HttpsTestServer() : impl_(std::make_unique<Impl>()) {
  const TestCerts certs = makeTestCerts();
  writeFileText(caFile(), certs.caPem);
  impl_->tls.use_certificate_chain(asio::buffer(certs.serverCertPem));
  impl_->tls.use_private_key(asio::buffer(certs.serverKeyPem), asio::ssl::context::pem);
  // Port 0 lets the system choose a free port, which port() then reads back from the acceptor.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Spawned before the thread starts: run() returns at once when the context has no work.
  asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

HttpsTestServer::~HttpsTestServer() {
  // Open sessions are not finished but left suspended. After the join no thread runs them, and
  // they are destroyed together with the I/O context.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t HttpsTestServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::filesystem::path HttpsTestServer::caFile() const { return impl_->dir.path() / "ca.pem"; }

std::string HttpsTestServer::url(const std::string& path) const {
  return "https://localhost:" + std::to_string(port()) + path;
}

void HttpsTestServer::answer(const std::string& path, ScriptedAnswer a) {
  std::lock_guard lock(impl_->mu);
  impl_->answers[path] = std::move(a);
}

// With prefix "/r" and n = 3, "/r0" leads to "/r1", that to "/r2", and that to `finalPath`. With n
// = 0 nothing is scripted.
void HttpsTestServer::redirectChain(const std::string& prefix, int n,
                                    const std::string& finalPath) {
  for (int i = 0; i < n; ++i) {
    const std::string next = i + 1 < n ? prefix + std::to_string(i + 1) : finalPath;
    answer(prefix + std::to_string(i), redirectTo(next));
  }
}

void HttpsTestServer::resume() {
  asio::post(impl_->io, [impl = impl_.get()] {
    // The flag stays set, so answers that reach their pause point later do not wait. cancel() only
    // queues the wake-ups, so no session removes its timer from the list during this loop.
    impl->resumed = true;
    for (asio::steady_timer* timer : impl->paused) timer->cancel();
  });
}

void HttpsTestServer::release() {
  asio::post(impl_->io, [impl = impl_.get()] {
    impl->released = true;
    // Wakes all the answers waiting on the one shared timer.
    impl->releaseTimer.cancel();
  });
}

std::vector<RecordedRequest> HttpsTestServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}

int HttpsTestServer::count(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  int n = 0;
  // The query of a recorded target is ignored, so `path` must be given without one.
  for (const RecordedRequest& r : impl_->recorded) n += pathOf(r.target) == path ? 1 : 0;
  return n;
}

bool HttpsTestServer::waitForRequests(std::size_t n, std::chrono::milliseconds bound) {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, bound, [&] { return impl_->recorded.size() >= n; });
}

// Counts every connection ended since the server started, not only those ended during the wait.
bool HttpsTestServer::waitForHangUps(int n, std::chrono::milliseconds bound) {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, bound, [&] { return impl_->hangUps >= n; });
}

}  // namespace orrelin::testing
