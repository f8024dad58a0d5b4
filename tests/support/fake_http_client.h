// An HttpClient that plays scripted answers without a network, for the logic above the
// client: it hands the body to the sink in pieces, as the real one does, honours the sink's
// answers, and records every request with its context's deadline.
#ifndef ORRELIN_TESTS_SUPPORT_FAKE_HTTP_CLIENT_H_
#define ORRELIN_TESTS_SUPPORT_FAKE_HTTP_CLIENT_H_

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
  };

  // Every later call answers with this status and body.
  void respond(int status, std::string body);
  // Every later call answers 200 without a declared length and hands `piece` to the sink
  // again and again until the sink stops or fails (or, as a safety net, kEndlessLimit bytes
  // went by).
  void respondWithoutEnd(std::string piece);
  // Every later call fails with this error.
  void fail(Error error);
  static constexpr std::size_t kEndlessLimit = std::size_t{64} << 20;
  std::vector<Call> calls() const;

  Result<HttpResponse> get(const Context& context, const HttpRequest& request,
                           const BodySink& sink) override;

 private:
  static constexpr std::size_t kPiece = 16 * 1024;
  mutable std::mutex mu_;
  int status_ = 200;
  std::string body_;
  bool endless_ = false;
  Error error_;
  std::vector<Call> calls_;
};

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_FAKE_HTTP_CLIENT_H_
