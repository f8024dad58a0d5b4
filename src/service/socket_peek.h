// Tells, without blocking and without consuming anything, what a readable socket holds.
// Implemented per platform (socket_peek_posix.cpp).
#ifndef ORRELIN_SERVICE_SOCKET_PEEK_H_
#define ORRELIN_SERVICE_SOCKET_PEEK_H_

namespace orrelin {

enum class PeerState {
  kGone,     // the peer closed the connection or it failed
  kData,     // bytes are waiting to be read
  kNothing,  // nothing yet (a spurious wake-up)
};

// `socket` is the platform's native socket handle.
PeerState peekPeer(int socket);

}  // namespace orrelin

#endif  // ORRELIN_SERVICE_SOCKET_PEEK_H_
