// A deliberately low-level HTTP/1.1 client for tests: it sends exactly the bytes it is
// given, so tests can send half a header, a cut body or odd header spellings.
#ifndef ORRELIN_TESTS_SUPPORT_RAW_HTTP_H_
#define ORRELIN_TESTS_SUPPORT_RAW_HTTP_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orrelin::testing {

struct HttpAnswer {
  // False when no whole answer arrived (call() then returns status -1); readAnswer() never
  // hands out an answer that did not arrive.
  bool arrived = false;
  int status = -1;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool keepAlive = false;

  // The first value of a header; names in any letter case; "" when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return socket_ != -1; }
  void send(const std::string& bytes);
  // Reads one answer; nullopt when the connection closed (or `timeout` passed) before a
  // whole answer arrived. `head` reads an answer to HEAD (headers only).
  std::optional<HttpAnswer> readAnswer(
      bool head = false, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until the server closes the connection; false when it is still open at `timeout`.
  bool waitClosed(std::chrono::milliseconds timeout);
  // Ends the sending direction only (the server reads its end of data); answers can still
  // be read.
  void shutdownWrite();
  void close();

 private:
  std::intptr_t socket_ = -1;  // a RawSocket (support/raw_socket.h)
  std::string pending_;
};

struct Call {
  std::string method = "GET";
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // Host added unless given
  std::optional<std::string> body;                           // sets Content-Length
};

// One request on a fresh connection ("Connection: close"). When no answer arrives, the
// test fails and the result has arrived == false and status -1.
HttpAnswer call(std::uint16_t port, const Call& c);

// The headers of a guarded request that passes the session guard.
std::vector<std::pair<std::string, std::string>> sessionHeaders(std::uint16_t port,
                                                                const std::string& token);

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_RAW_HTTP_H_
