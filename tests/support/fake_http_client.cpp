#include "support/fake_http_client.h"

namespace orrelin::testing {

void FakeHttpClient::respond(int status, std::string body) {
  std::lock_guard lock(mu_);
  status_ = status;
  body_ = std::move(body);
  endless_ = false;
  error_ = Error::none();
}

void FakeHttpClient::respondWithoutEnd(std::string piece) {
  std::lock_guard lock(mu_);
  status_ = 200;
  body_ = std::move(piece);
  endless_ = true;
  error_ = Error::none();
}

void FakeHttpClient::fail(Error error) {
  std::lock_guard lock(mu_);
  error_ = std::move(error);
}

std::vector<FakeHttpClient::Call> FakeHttpClient::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

Result<HttpResponse> FakeHttpClient::get(const Context& context, const HttpRequest& request,
                                         const BodySink& sink) {
  HttpResponse head;
  std::string body;
  bool endless = false;
  {
    std::lock_guard lock(mu_);
    calls_.push_back(Call{request, context.deadline()});
    if (error_) return error_;
    // As the real client: the URL is checked in the form it would be fetched.
    if (request.checkUrl) {
      Result<UrlParts> parts = parseUrl(request.url);
      if (!parts.ok()) return parts.error();
      if (Error e = request.checkUrl(parts.value())) return e;
    }
    head.status = status_;
    if (!endless_) head.contentLength = static_cast<std::int64_t>(body_.size());
    body = body_;
    endless = endless_;
  }
  for (std::size_t sent = 0; endless && !body.empty() && sent < kEndlessLimit;
       sent += body.size()) {
    Result<BodyStep> step = sink(head, body);
    if (!step.ok()) return step.error();
    if (step.value() == BodyStep::kEnough) return head;
  }
  if (endless) return head;
  for (std::size_t at = 0; at < body.size(); at += kPiece) {
    Result<BodyStep> step = sink(head, std::string_view(body).substr(at, kPiece));
    if (!step.ok()) return step.error();
    if (step.value() == BodyStep::kEnough) break;
  }
  return head;
}

}  // namespace orrelin::testing
