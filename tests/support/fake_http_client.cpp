/*
 * Answers get() from scripted state guarded by one mutex. A call is recorded first, then its
 * answer is chosen and copied into locals, and the body goes to the sink with the lock released. A
 * set error wins over the URL check, which comes before a queued twist, and that before the served
 * file or the plain status and body. The setters therefore affect later calls, while a call that
 * is already delivering keeps its own copy.
 */
#include "support/fake_http_client.h"

#include <charconv>

#include "base/http_range.h"

namespace orrelin::testing {
namespace {

// The offset N of "bytes=N-", or nullopt.
std::optional<std::size_t> rangeStart(const std::string& range) {
  // The two checks below guarantee at least seven characters, so `last`, which points at the final
  // dash, is not before `first`. For "bytes=5-" only "5" is parsed. "bytes=-" and "bytes=0-99"
  // give nullopt, which answerServed() treats as no range.
  constexpr std::string_view kPrefix = "bytes=";
  if (!range.starts_with(kPrefix) || !range.ends_with("-")) return std::nullopt;
  std::size_t start = 0;
  const char* first = range.data() + kPrefix.size();
  const char* last = range.data() + range.size() - 1;
  const auto [end, ec] = std::from_chars(first, last, start);
  if (ec != std::errc() || end != last) return std::nullopt;
  return start;
}

}  // namespace

std::optional<std::string> FakeHttpClient::Call::header(const std::string& name) const {
  for (const auto& [k, v] : request.headers) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// Clears the endless, served and error modes, since get() looks at those before the plain body.
// Queued twists and recorded calls stay.
void FakeHttpClient::respond(int status, std::string body) {
  std::lock_guard lock(mu_);
  status_ = status;
  body_ = std::move(body);
  endless_ = false;
  served_.reset();
  error_ = Error::none();
}

void FakeHttpClient::respondWithoutEnd(std::string piece) {
  std::lock_guard lock(mu_);
  status_ = 200;
  body_ = std::move(piece);
  endless_ = true;
  served_.reset();
  error_ = Error::none();
}

void FakeHttpClient::serve(ServedFile file) {
  std::lock_guard lock(mu_);
  served_ = std::move(file);
  endless_ = false;
  error_ = Error::none();
}

// Leaves the scripted answer in place, hidden behind the error until another setter clears it.
// Twists are not used up meanwhile.
void FakeHttpClient::fail(Error error) {
  std::lock_guard lock(mu_);
  error_ = std::move(error);
}

void FakeHttpClient::twistNext(Twist twist) {
  std::lock_guard lock(mu_);
  twists_.push_back(std::move(twist));
}

std::vector<FakeHttpClient::Call> FakeHttpClient::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

bool FakeHttpClient::waitForStalls(int n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mu_);
  return stalled_.wait_for(lock, bound, [&] { return stalls_ >= n; });
}

// Runs with `mu_` held by get(), and expects `body` to come in empty.
HttpResponse FakeHttpClient::answerServed(const Call& call, std::string& body) const {
  const ServedFile& file = *served_;
  HttpResponse head;
  head.etag = file.etag;
  head.lastModified = file.lastModified;
  const std::optional<std::string> range = call.header("Range");
  const std::optional<std::string> ifRange = call.header("If-Range");
  // An empty validator matches nothing, so a file without validators answers any If-Range with the
  // whole body.
  const bool unchanged = !ifRange || (!file.etag.empty() && *ifRange == file.etag) ||
                         (!file.lastModified.empty() && *ifRange == file.lastModified);
  const std::optional<std::size_t> start = range ? rangeStart(*range) : std::nullopt;
  if (!file.honoursRanges || !start || !unchanged) {
    head.status = 200;
    head.contentLength = static_cast<std::int64_t>(file.body.size());
    body = file.body;
    return head;
  }
  // An empty file ends here even for offset 0, which keeps the size() - 1 below from wrapping
  // around.
  if (*start >= file.body.size()) {
    head.status = 416;
    head.contentRange = "bytes */" + std::to_string(file.body.size());
    return head;
  }
  // For a 10-byte body and "bytes=4-" this gives "bytes 4-9/10" and a length of 6.
  head.status = kHttpPartialContent;
  head.contentRange = "bytes " + std::to_string(*start) + "-" +
                      std::to_string(file.body.size() - 1) + "/" + std::to_string(file.body.size());
  body = file.body.substr(*start);
  head.contentLength = static_cast<std::int64_t>(body.size());
  return head;
}

Error FakeHttpClient::stallUntilStopped(const Context& context, const HttpRequest& request) {
  std::unique_lock lock(mu_);
  ++stalls_;
  stalled_.notify_all();
  std::condition_variable_any stopped;
  // The predicate is never true, so only a stop request ends the wait. The lock is released
  // meanwhile, so waitForStalls() and other calls can go on.
  stopped.wait(lock, context.stopToken(), [] { return false; });
  const Error e = context.err();
  return Error(e.kind(), "GET " + request.url + ": " + e.text());
}

Result<HttpResponse> FakeHttpClient::get(const Context& context, const HttpRequest& request,
                                         const BodySink& sink) {
  HttpResponse head;
  std::string body;
  bool endless = false;
  std::optional<Twist> twist;
  {
    std::lock_guard lock(mu_);
    calls_.push_back(Call{request, context.deadline(), context});
    if (error_) return error_;
    // As the real client: the URL is checked in the form it would be fetched.
    if (request.checkUrl) {
      Result<UrlParts> parts = parseUrl(request.url);
      if (!parts.ok()) return parts.error();
      if (Error e = request.checkUrl(parts.value())) return e;
    }
    if (!twists_.empty()) {
      twist = std::move(twists_.front());
      twists_.pop_front();
    }
    if (twist && twist->answer) {
      head = *twist->answer;
      // The body travels apart from the head, so the head that the sink sees and the caller gets
      // back has none.
      body = std::exchange(head.body, std::string());
    } else if (served_) {
      head = answerServed(calls_.back(), body);
    } else {
      head.status = status_;
      if (!endless_) head.contentLength = static_cast<std::int64_t>(body_.size());
      body = body_;
      endless = endless_;
    }
  }
  // The check for an empty body matters: `sent` would not grow and the loop would not end.
  for (std::size_t sent = 0; endless && !body.empty() && sent < kEndlessLimit;
       sent += body.size()) {
    Result<BodyStep> step = sink(head, body);
    if (!step.ok()) return step.error();
    if (step.value() == BodyStep::kEnough) return head;
  }
  if (endless) return head;
  // A break point past the end delivers the whole body, and the call still fails afterwards. With
  // breakAfter 20000 and a body of 40000 bytes the sink gets pieces of 16384 and 3616.
  const std::size_t delivered =
      twist && twist->breakAfter ? std::min(*twist->breakAfter, body.size()) : body.size();
  for (std::size_t at = 0; at < delivered; at += kPiece) {
    const std::size_t n = std::min(kPiece, delivered - at);
    Result<BodyStep> step = sink(head, std::string_view(body).substr(at, n));
    if (!step.ok()) return step.error();
    // A sink that has enough before the break point ends the call as a success, as the failure
    // below is not reached.
    if (step.value() == BodyStep::kEnough) return head;
  }
  if (twist && twist->breakAfter) {
    if (twist->stall) return stallUntilStopped(context, request);
    return twist->error;
  }
  return head;
}

}  // namespace orrelin::testing
