/*
 * Serves a small HTTP proxy from one thread that runs the io_context. The constructor queues the
 * accept loop and starts that thread; each accepted socket then gets a coroutine that reads one
 * request, records it and answers. The recorded list is shared with the callers' threads under a
 * mutex. The destructor stops the context and joins the thread before Impl is destroyed.
 */
#include "support/signing_server_stand_in.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <thread>

namespace orrelin::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// What the signing server answers for a build that is not signed for the device.
constexpr const char* kNotSigned =
    "STATUS=94&MESSAGE=This device isn't eligible for the "
    "requested build.";

}  // namespace

struct SigningServerStandIn::Impl {
  asio::io_context io;
  // Port 0 lets the system choose a free port. The acceptor listens once it is built, so
  // environment() can name the port and clients can connect before the thread runs.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;
  mutable std::mutex mu;
  std::vector<ProxiedRequest> requests;  // guarded by mu

  asio::awaitable<void> session(tcp::socket socket) {
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    boost::system::error_code ec;
    co_await http::async_read(socket, buffer, request,
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    {
      // Recorded before the answer goes out, so a client that has its answer is already in
      // requests(). The block releases the lock before the next co_await, where other coroutines
      // may run on this thread.
      std::lock_guard lock(mu);
      requests.push_back(
          {std::string(request.method_string()), std::string(request.target()), request.body()});
    }
    http::response<http::string_body> answer;
    answer.version(11);
    answer.keep_alive(false);
    if (request.method() == http::verb::connect) {
      answer.result(http::status::bad_gateway);  // the server is out of reach
    } else {
      answer.result(http::status::ok);
      answer.body() = kNotSigned;
    }
    // Sets Content-Length from the body, so this must follow the choice of answer.
    answer.prepare_payload();
    co_await http::async_write(socket, answer, asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      // The session runs by itself, so a slow client does not hold up the next accept.
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

SigningServerStandIn::SigningServerStandIn() : impl_(std::make_unique<Impl>()) {
  // The loop is queued before the thread starts, because run() returns at once when it has no
  // work.
  asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

SigningServerStandIn::~SigningServerStandIn() {
  impl_->io.stop();
  impl_->thread.join();
}

std::map<std::string, std::string> SigningServerStandIn::environment() const {
  const std::string proxy =
      "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
  return {{"http_proxy", proxy}, {"https_proxy", proxy}, {"no_proxy", ""}};
}

std::vector<ProxiedRequest> SigningServerStandIn::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

}  // namespace orrelin::testing
