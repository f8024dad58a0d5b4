/*
 * Answers each question with one system call: a one-byte recv for a peer, a zero-timeout poll for
 * a listener.
 */
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include "service/socket_peek.h"

namespace orrelin {

PeerState peekPeer(boost::asio::ip::tcp::socket& socket) {
  char c;
  const ssize_t n = ::recv(socket.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return PeerState::kData;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return PeerState::kNothing;
  }
  // Reached when recv returns 0, an orderly close, or fails with any other error.
  return PeerState::kGone;
}

bool connectionWaiting(boost::asio::ip::tcp::acceptor& acceptor) {
  pollfd watched{acceptor.native_handle(), POLLIN, 0};
  return ::poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN) != 0;
}

}  // namespace orrelin
