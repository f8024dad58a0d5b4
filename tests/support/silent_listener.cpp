/*
 * Accepts connections on a loopback port, sends each the optional start of an answer and then only
 * reads. One thread runs the io_context and handles the sockets; callers share just the count of
 * accepted connections, through a mutex and a condition variable. Each accept handler starts the
 * next accept, until the destructor closes everything.
 */
#include "support/silent_listener.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace orrelin::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

struct SilentListener::Impl {
  explicit Impl(std::string s)
      : start(std::move(s)),
        acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        port(acceptor.local_endpoint().port()) {
    accept();
    thread = std::thread([this] { io.run(); });
  }
  ~Impl() {
    // The sockets belong to the I/O thread, so they are closed there. The pending operations then
    // end with an error and start nothing new, run() runs out of work, and the join returns.
    asio::post(io, [this] {
      acceptor.close();
      for (Connection& c : connections) {
        boost::system::error_code ignored;
        c.socket.close(ignored);
      }
    });
    thread.join();
  }

  struct Connection {
    explicit Connection(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    char buffer[4096];
  };

  void accept() {
    // A list never moves its elements, so the references that handlers hold stay good as it grows.
    Connection& c = connections.emplace_back(io);
    acceptor.async_accept(c.socket, [this, &c](boost::system::error_code ec) {
      if (ec) return;
      {
        std::lock_guard<std::mutex> lock(mu);
        ++accepted;
      }
      changed.notify_all();
      if (!start.empty()) {
        // The write does not copy the text; `start` is a member and so outlives it.
        asio::async_write(c.socket, asio::buffer(start),
                          [](boost::system::error_code, std::size_t) {});
      }
      drain(c);
      accept();
    });
  }

  // Reads and drops what the client sends, so that its request is written whole.
  void drain(Connection& c) {
    c.socket.async_read_some(asio::buffer(c.buffer),
                             [this, &c](boost::system::error_code ec, std::size_t) {
                               if (!ec) drain(c);
                             });
  }

  const std::string start;
  // Declared before the acceptor and the connections, which are built on it and must be destroyed
  // first.
  asio::io_context io;
  tcp::acceptor acceptor;
  const std::uint16_t port;
  std::list<Connection> connections;  // only the I/O thread touches it
  std::thread thread;
  std::mutex mu;
  std::condition_variable changed;
  int accepted = 0;  // guarded by mu
};

SilentListener::SilentListener(std::string start)
    : impl_(std::make_unique<Impl>(std::move(start))) {}

SilentListener::~SilentListener() = default;

std::uint16_t SilentListener::port() const { return impl_->port; }

std::string SilentListener::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

bool SilentListener::waitForConnections(int n, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  // The count is checked before waiting, so connections made earlier are included, even those the
  // client has since closed.
  return impl_->changed.wait_for(lock, bound, [&] { return impl_->accepted >= n; });
}

}  // namespace orrelin::testing
