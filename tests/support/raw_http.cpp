/*
 * Sends hand-written HTTP requests over a plain loopback socket and parses the answers with Beast.
 * The one-shot call builds the request text, opens a connection, sends and reads one answer; tests
 * that need odd bytes or several answers drive the connection themselves. Received bytes collect
 * in a buffer that outlives a single read, so what follows one answer is kept for the next.
 */
#include "support/raw_http.h"

#include <gtest/gtest.h>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include "support/raw_socket.h"

namespace orrelin::testing {
namespace {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

}  // namespace

std::string HttpAnswer::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (boost::beast::iequals(k, name)) return v;
  }
  // A header sent with an empty value gives "" as well; hasHeader tells the two apart.
  return "";
}

bool HttpAnswer::hasHeader(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (boost::beast::iequals(k, name)) return true;
  }
  return false;
}

RawConnection::RawConnection(std::uint16_t port) {
  socket_ = connectLoopback(port);
  // A refused connection fails the test but doesn't throw; the object stays usable enough for
  // connected() to answer false.
  if (socket_ == kNoSocket) ADD_FAILURE() << "cannot connect to port " << port;
}

RawConnection::~RawConnection() { close(); }

// Resetting the socket lets the destructor run after an explicit close without closing the same
// descriptor twice.
void RawConnection::close() {
  if (socket_ != kNoSocket) closeSocket(socket_);
  socket_ = kNoSocket;
}

void RawConnection::shutdownWrite() {
  if (socket_ != kNoSocket) shutdownSending(socket_);
}

void RawConnection::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const long n = sendSome(socket_, bytes.data() + done, bytes.size() - done);
    // A failed send ends quietly, since the server may rightly close early; the test learns of it
    // from the answer.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::optional<HttpAnswer> RawConnection::readAnswer(bool head, std::chrono::milliseconds timeout) {
  http::response_parser<http::string_body> parser;
  // An answer to HEAD may state a Content-Length but carries no body; without this the parser
  // would wait for one.
  parser.skip(head);
  parser.body_limit(boost::none);
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    boost::beast::error_code ec;
    if (!pending_.empty()) {
      // The parser may take only part of the bytes. The rest stays in pending_, and need_more just
      // means that another receive is due.
      const std::size_t used = parser.put(boost::asio::buffer(pending_), ec);
      pending_.erase(0, used);
      if (ec && ec != http::error::need_more) return std::nullopt;
      if (parser.is_done()) break;
      // A put can stop at the end of the headers, so the remaining bytes are parsed before waiting
      // on the socket, which may have nothing more to send.
      if (used > 0 && !ec) continue;
    }
    // Recomputed each round, so an answer that trickles in can't stretch the timeout.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    if (!waitReadable(socket_, static_cast<int>(left))) return std::nullopt;
    char buf[16384];
    const long n = receiveSome(socket_, buf, sizeof buf);
    if (n <= 0) {
      // An answer that is read until the connection ends; nothing at all is no answer (the
      // parser would otherwise make an empty 200 of it).
      if (!parser.got_some()) return std::nullopt;
      // Completes a body that has no stated length; a body cut short of its Content-Length gives
      // an error here, and so nullopt.
      parser.put_eof(ec);
      if (!ec && parser.is_done()) break;
      return std::nullopt;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
  }
  HttpAnswer answer;
  answer.arrived = true;
  const auto& message = parser.get();
  answer.status = static_cast<int>(message.result_int());
  for (const auto& f : message) {
    answer.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  }
  answer.body = message.body();
  answer.keepAlive = message.keep_alive();
  return answer;
}

bool RawConnection::waitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (!waitReadable(socket_, static_cast<int>(left))) return false;
    char buf[4096];
    const long n = receiveSome(socket_, buf, sizeof buf);
    // A failed receive, such as a reset, counts as closed too. Data that arrives before it is
    // thrown away.
    if (n <= 0) return true;
  }
}

HttpAnswer call(std::uint16_t port, const Call& c) {
  std::string text = c.method + " " + c.path + " HTTP/1.1\r\n";
  bool hasHost = false;
  for (const auto& [k, v] : c.headers) {
    if (boost::beast::iequals(k, "Host")) hasHost = true;
    text += k + ": " + v + "\r\n";
  }
  if (!hasHost) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // An empty body still sends "Content-Length: 0"; only an unset one leaves the header out.
  if (c.body) text += "Content-Length: " + std::to_string(c.body->size()) + "\r\n";
  text += "Connection: close\r\n\r\n";
  if (c.body) text += *c.body;
  RawConnection conn(port);
  conn.send(text);
  std::optional<HttpAnswer> answer = conn.readAnswer(c.method == "HEAD");
  if (!answer) {
    ADD_FAILURE() << "no answer to " << c.method << " " << c.path;
    return HttpAnswer{};  // arrived == false, status -1: matches no expected status
  }
  return *std::move(answer);
}

std::vector<std::pair<std::string, std::string>> sessionHeaders(std::uint16_t port,
                                                                const std::string& token) {
  return {{"X-Orrelin-Token", token}, {"Origin", "http://127.0.0.1:" + std::to_string(port)}};
}

}  // namespace orrelin::testing
