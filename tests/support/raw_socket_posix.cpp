/*
 * Implements the loopback socket calls on POSIX descriptors, leaving partial sends and receives to
 * the caller's loops.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/raw_socket.h"

namespace orrelin::testing {

RawSocket connectLoopback(std::uint16_t port) {
  // Close-on-exec keeps programs the test starts from inheriting the socket and holding the
  // connection open after it is closed here.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void closeSocket(RawSocket s) { ::close(static_cast<int>(s)); }

void shutdownSending(RawSocket s) { ::shutdown(static_cast<int>(s), SHUT_WR); }

long sendSome(RawSocket s, const char* data, std::size_t size) {
  // Sending to a closed peer then returns -1 instead of raising SIGPIPE, which would end the test
  // program.
  return ::send(static_cast<int>(s), data, size, MSG_NOSIGNAL);
}

bool waitReadable(RawSocket s, int waitMs) {
  pollfd p{static_cast<int>(s), POLLIN, 0};
  // poll reports a hang-up or error without being asked, so the connection's end counts as
  // readable; a timeout (0) and a failure (-1) both give false.
  return ::poll(&p, 1, waitMs) > 0;
}

long receiveSome(RawSocket s, char* into, std::size_t size) {
  return ::recv(static_cast<int>(s), into, size, 0);
}

}  // namespace orrelin::testing
