// Tells, without blocking and without consuming anything, what a readable socket holds, and
// whether a client waits to be accepted. Implemented per platform (socket_peek_posix.cpp,
// socket_peek_win.cpp).
#ifndef ORRELIN_SERVICE_SOCKET_PEEK_H_
#define ORRELIN_SERVICE_SOCKET_PEEK_H_

#include <boost/asio/ip/tcp.hpp>

namespace orrelin {

enum class PeerState {
  kGone,     // the peer closed the connection or it failed
  kData,     // bytes are waiting to be read
  kNothing,  // nothing yet (a spurious wake-up)
};

// Looks at the socket's native handle (a descriptor on POSIX, a SOCKET on Windows); the
// socket's own state is left as it is.
PeerState peekPeer(boost::asio::ip::tcp::socket& socket);

// True when a connection waits to be accepted (the listener is readable). Accepting fails
// for want of descriptors before it looks for one, so only this tells whether anybody
// waits then.
bool connectionWaiting(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace orrelin

#endif  // ORRELIN_SERVICE_SOCKET_PEEK_H_
