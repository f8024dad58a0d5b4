// The TCP calls of the raw HTTP client (raw_http.cpp), per platform (raw_socket_posix.cpp,
// raw_socket_win.cpp): a connection to 127.0.0.1, nothing else.
#ifndef ORRELIN_TESTS_SUPPORT_RAW_SOCKET_H_
#define ORRELIN_TESTS_SUPPORT_RAW_SOCKET_H_

#include <cstddef>
#include <cstdint>

namespace orrelin::testing {

// A socket descriptor (POSIX) or SOCKET (Windows); kNoSocket when there is none.
using RawSocket = std::intptr_t;
inline constexpr RawSocket kNoSocket = -1;

// A connection to 127.0.0.1:`port` with Nagle's delay off; kNoSocket when it fails.
RawSocket connectLoopback(std::uint16_t port);
void closeSocket(RawSocket s);
// Ends the sending direction only.
void shutdownSending(RawSocket s);
// The bytes sent (a part of `size` at least 1), or 0 or less when the connection failed.
long sendSome(RawSocket s, const char* data, std::size_t size);
// True when data or the connection's end arrived within `waitMs`.
bool waitReadable(RawSocket s, int waitMs);
// The bytes read; 0 at the connection's end, less than 0 on failure.
long receiveSome(RawSocket s, char* into, std::size_t size);

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_RAW_SOCKET_H_
