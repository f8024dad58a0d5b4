#include "service/socket_peek.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace orrelin {
namespace {

namespace net = boost::asio;
using net::ip::tcp;

// A connected pair on the loopback address; the test waits for readability (an event of the
// system) before each look, as the server's watch does.
TEST(SocketPeekTest, NothingThenDataUntouchedThenGone) {
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();

  EXPECT_EQ(peekPeer(server), PeerState::kNothing);

  net::write(client, net::buffer("x", 1));
  server.wait(tcp::socket::wait_read);
  EXPECT_EQ(peekPeer(server), PeerState::kData);
  EXPECT_EQ(peekPeer(server), PeerState::kData) << "the look consumed the byte";
  char c = 0;
  net::read(server, net::buffer(&c, 1));
  EXPECT_EQ(c, 'x');

  client.close();
  server.wait(tcp::socket::wait_read);
  EXPECT_EQ(peekPeer(server), PeerState::kGone);
}

}  // namespace
}  // namespace orrelin
