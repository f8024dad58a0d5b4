/*
 * Implements the loopback socket calls on Winsock. Connecting starts the library first, and the
 * other calls rely on a socket obtained that way. Sizes are capped to what Winsock's int lengths
 * can hold, so a large transfer takes several calls.
 */
#include <winsock2.h>
// winsock2.h first: ws2tcpip.h needs its types.
#include <ws2tcpip.h>

#include <algorithm>

#include "support/raw_socket.h"

namespace orrelin::testing {
namespace {

// Winsock is started once per process and stays started.
void startWinsock() {
  // A function-local static is initialised once even when several threads connect at the same
  // time.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

SOCKET native(RawSocket s) { return static_cast<SOCKET>(s); }

// Caps a length at 1 << 30 (1073741824), as a larger size_t might turn negative as an int. A 3 GiB
// send goes out in parts through the caller's loop.
int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, 1 << 30)); }

}  // namespace

RawSocket connectLoopback(std::uint16_t port) {
  startWinsock();
  // Not inherited: the services a test starts must not hold its connections open.
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kNoSocket;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = ::htons(port);
  addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return static_cast<RawSocket>(s);
}

void closeSocket(RawSocket s) { ::closesocket(native(s)); }

void shutdownSending(RawSocket s) { ::shutdown(native(s), SD_SEND); }

long sendSome(RawSocket s, const char* data, std::size_t size) {
  return ::send(native(s), data, chunk(size), 0);
}

bool waitReadable(RawSocket s, int waitMs) {
  WSAPOLLFD p{native(s), POLLRDNORM, 0};
  // A hang-up is reported without being asked for, so it counts as readable; a timeout and a
  // failure both give false.
  return ::WSAPoll(&p, 1, waitMs) > 0;
}

long receiveSome(RawSocket s, char* into, std::size_t size) {
  return ::recv(native(s), into, chunk(size), 0);
}

}  // namespace orrelin::testing
