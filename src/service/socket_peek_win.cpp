#include <winsock2.h>

#include "service/socket_peek.h"

namespace orrelin {

// Windows has no per-call "don't wait" flag, and the socket may be in blocking mode: a poll
// with no time-out first, so that the peek runs only when it cannot block.
PeerState peekPeer(boost::asio::ip::tcp::socket& socket) {
  const SOCKET handle = socket.native_handle();
  WSAPOLLFD watched{};
  watched.fd = handle;
  watched.events = POLLRDNORM;
  const int ready = ::WSAPoll(&watched, 1, 0);
  if (ready < 0) return PeerState::kGone;
  if (ready == 0) return PeerState::kNothing;
  if ((watched.revents & (POLLERR | POLLNVAL)) != 0) return PeerState::kGone;
  char c;
  const int n = ::recv(handle, &c, 1, MSG_PEEK);
  if (n > 0) return PeerState::kData;
  if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) return PeerState::kNothing;
  return PeerState::kGone;
}

bool connectionWaiting(boost::asio::ip::tcp::acceptor& acceptor) {
  WSAPOLLFD watched{};
  watched.fd = acceptor.native_handle();
  watched.events = POLLRDNORM;
  return ::WSAPoll(&watched, 1, 0) > 0 && (watched.revents & POLLRDNORM) != 0;
}

}  // namespace orrelin
