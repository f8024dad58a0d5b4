// A local HTTPS server for tests, on 127.0.0.1 with a certificate for "localhost" signed by
// an authority made at test time (its PEM file is caFile()). Answers are scripted per path;
// every request is recorded; a path may be scripted to never answer, to cut its body short,
// to pause it, to send it without end, or to redirect. Tests wait on what it records (requests,
// clients that hung up), never on the clock.
//
// Thread-safety: all methods may be called from any thread while it serves on its own.
#ifndef ORRELIN_TESTS_SUPPORT_HTTPS_TEST_SERVER_H_
#define ORRELIN_TESTS_SUPPORT_HTTPS_TEST_SERVER_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orrelin::testing {

struct ScriptedAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A Content-Length larger than the body: the body is sent, then the connection closes.
  std::optional<std::size_t> declaredLength;
  // No answer at all: the connection is held until the client closes it.
  bool neverAnswer = false;
  // With declaredLength: after the body the connection is held open (a stalled transfer)
  // until the client closes it, instead of being closed.
  bool stallAfterBody = false;
  // No Content-Length: the body ends when the connection closes.
  bool undeclaredLength = false;
  // The body in chunks (Transfer-Encoding: chunked) instead of with a Content-Length.
  bool chunked = false;
  // No Content-Length, and the body (16 KiB of "x" when it is empty) sent again and again
  // until the client leaves.
  bool endless = false;
  // The first pauseAt bytes of the body are sent, then the rest waits for resume().
  std::optional<std::size_t> pauseAt;
  // Sent only once release() was called (at once after that).
  bool heldUntilReleased = false;
  // A request with "Range: bytes=N-" (N within the body) is answered 206 with the body from
  // N and its Content-Range, unless it has an If-Range other than this answer's ETag header.
  bool honoursRanges = false;
  // The first answer to this path (not later ones) breaks off after this many bytes of its
  // body: the whole length is declared, then the connection is closed.
  std::optional<std::size_t> cutOnceAt;
  // Once the first answer was cut (cutOnceAt), the path serves this body in place of `body`
  // under the same headers: a file that changed on the server, which still names it by the
  // old ETag.
  std::optional<std::string> changedAfterCut;
  // Every answer to this path breaks off after this many bytes of its body (ranged or not):
  // a server that creeps on a few bytes a connection.
  std::optional<std::size_t> cutEvery;
  // A 206 (honoursRanges) declares no length and sends this many bytes more after the last
  // byte its Content-Range names, then closes the connection.
  std::optional<std::size_t> overrunRanges;
};

// A redirect to `location` (status 302), without a body unless `with` gives one.
ScriptedAnswer redirectTo(const std::string& location, ScriptedAnswer with = {});

struct RecordedRequest {
  std::string target;  // as sent, query included
  std::vector<std::pair<std::string, std::string>> headers;
  // The first value of a header (any letter case); nullopt when absent.
  std::optional<std::string> header(const std::string& name) const;
};

class HttpsTestServer {
 public:
  HttpsTestServer();
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  std::uint16_t port() const;
  std::filesystem::path caFile() const;
  // "https://localhost:<port><path>"
  std::string url(const std::string& path) const;

  // Scripts the answer for a path (without query); unscripted paths answer 404.
  void answer(const std::string& path, ScriptedAnswer a);
  // Paths "<prefix>0" .. "<prefix>(n-1)", each redirecting to the next; the last one to
  // `finalPath`.
  void redirectChain(const std::string& prefix, int n, const std::string& finalPath);

  // Lets every answer that waits at its pauseAt, and every later one, send the rest.
  void resume();
  // Sends the answers held for release (heldUntilReleased), and every later one at once.
  void release();

  std::vector<RecordedRequest> requests() const;
  // Requests whose path (without query) is `path`.
  int count(const std::string& path) const;
  // Waits until at least `n` requests arrived (false after `bound`, a safety net only).
  bool waitForRequests(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(20));
  // Waits until at least `n` connections have ended (a client that left a request that was
  // never answered, or one that gave up before its request arrived).
  bool waitForHangUps(int n, std::chrono::milliseconds bound = std::chrono::seconds(20));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_HTTPS_TEST_SERVER_H_
