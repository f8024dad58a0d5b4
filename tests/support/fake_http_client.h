// An HttpClient that plays scripted answers without a network, for the logic above the
// client: it hands the body to the sink in pieces, as the real one does, honours the sink's
// answers, and records every request with its context. It can serve a file as a CDN does
// (validators, ranges) and make chosen calls break off, stall or answer otherwise.
#ifndef ORRELIN_TESTS_SUPPORT_FAKE_HTTP_CLIENT_H_
#define ORRELIN_TESTS_SUPPORT_FAKE_HTTP_CLIENT_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/env/http_client.h"

namespace orrelin::testing {

class FakeHttpClient final : public HttpClient {
 public:
  struct Call {
    HttpRequest request;
    std::optional<SteadyClock::time_point> deadline;
    Context context;
    // The first value of a request header (exact name); nullopt when absent.
    std::optional<std::string> header(const std::string& name) const;
  };

  // A file served as a CDN serves it: 200 with its length, and its ETag and Last-Modified
  // when not empty. When it honours ranges, "Range: bytes=N-" is answered 206 with the rest
  // from N (416 from N at or past the end), unless an If-Range names neither validator:
  // then 200 with the whole file, as for a file that changed.
  struct ServedFile {
    std::string body;
    std::string etag;
    std::string lastModified;
    bool honoursRanges = true;
  };

  // How one call goes instead of as scripted: queued, one per call, in order.
  struct Twist {
    // The body breaks off after this many bytes (0: before the first, as a connection lost
    // after the head or never made), and the call fails with `error`.
    std::optional<std::size_t> breakAfter;
    // With breakAfter: the call then waits until its context stops (a connection that sends
    // nothing more) and fails with the context's error, as the real client does.
    bool stall = false;
    Error error{"GET https://updates.cdn-apple.com/w: connection reset by peer"};
    // This answer (its status, headers and body) instead of the scripted one.
    std::optional<HttpResponse> answer;
  };

  // Every later call answers with this status and body.
  void respond(int status, std::string body);
  // Every later call answers 200 without a declared length and hands `piece` to the sink
  // again and again until the sink stops or fails (or, as a safety net, kEndlessLimit bytes
  // went by).
  void respondWithoutEnd(std::string piece);
  // Every later call answers as `file` is served.
  void serve(ServedFile file);
  // Every later call fails with this error.
  void fail(Error error);
  // The next call not yet twisted goes as `twist` says.
  void twistNext(Twist twist);
  static constexpr std::size_t kEndlessLimit = std::size_t{64} << 20;
  static constexpr std::size_t kPiece = 16 * 1024;
  std::vector<Call> calls() const;
  // Waits until at least `n` calls stall or have stalled (false after `bound`, a safety net
  // only).
  bool waitForStalls(int n, std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

  Result<HttpResponse> get(const Context& context, const HttpRequest& request,
                           const BodySink& sink) override;

 private:
  // The served file's answer to `request`: its head, and its body in `body`.
  HttpResponse answerServed(const Call& call, std::string& body) const;
  Error stallUntilStopped(const Context& context, const HttpRequest& request);

  mutable std::mutex mu_;
  mutable std::condition_variable stalled_;
  int status_ = 200;
  std::string body_;
  bool endless_ = false;
  std::optional<ServedFile> served_;
  Error error_;
  std::deque<Twist> twists_;
  std::vector<Call> calls_;
  int stalls_ = 0;
};

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_FAKE_HTTP_CLIENT_H_
