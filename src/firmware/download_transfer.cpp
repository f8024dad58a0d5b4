#include "firmware/download_transfer.h"

#include <algorithm>
#include <utility>

#include "base/http_range.h"
#include "base/pause.h"
#include "base/text.h"
#include "base/utf8_path.h"

namespace orrelin {
namespace {

bool isRedirect(const HttpResponse& response) {
  return response.status >= 300 && response.status < 400 && !response.location.empty();
}

// A body longer than the catalogue says cannot have its digest: the transfer stops there.
Error digestMismatch() { return Error(ErrorKind::kInvalid, kDigestMismatch); }

Error cdnStatus(int status) { return Error(formatMessage(kCdnHttpStatus, status)); }

// The download's words for a partial file that cannot be held.
Error partialFileRefused(const Error& e, const std::filesystem::path& partial) {
  if (e.is(ErrorKind::kBusy)) return Error(ErrorKind::kBusy, kPartialFileBusy);
  if (e.is(ErrorKind::kInvalid)) {
    return Error(ErrorKind::kInvalid,
                 std::string(kPartialFileNotRegular) + ": " + utf8Path(partial));
  }
  return e;
}

// The pause before the next attempt after `fruitless` attempts in a row that got no
// meaningfully further (0: the last one did).
SteadyClock::duration pauseAfter(std::chrono::milliseconds first, int fruitless) {
  return first * (1 << std::max(fruitless - 1, 0));
}

// The lesser of a known end and another one.
void limitTo(std::optional<std::int64_t>& end, std::int64_t other) {
  end = end ? std::min(*end, other) : other;
}

}  // namespace

DownloadTransfer::DownloadTransfer(const DownloadDeps& deps, const Context& job,
                                   const Firmware& row, std::filesystem::path partial)
    : d_(deps), job_(job), row_(row), partial_(std::move(partial)) {}

DownloadTransfer::~DownloadTransfer() {
  writer_.reset();
  if (file_ && !moved_) (void)file_->remove();
}

Result<std::string> DownloadTransfer::receive() {
  int fruitless = 0;
  for (int attempts = 1;; ++attempts) {
    const Outcome outcome = attempt(attempts > 1);
    if (!outcome.error) return writer_->finish();
    if (!outcome.resumable || attempts >= kMaxDownloadAttempts) return outcome.error;
    if (gotFurther()) {
      furthest_ = received_;
      fruitless = 0;
    } else if (++fruitless >= kMaxFruitlessAttempts) {
      return outcome.error;
    }
    if (Error e = pauseFor(d_.clock, job_, pauseAfter(d_.firstResumePause, fruitless))) {
      return e;
    }
  }
}

bool DownloadTransfer::gotFurther() const {
  std::int64_t enough = kMeaningfulProgress;
  const std::int64_t whole = length_.value_or(row_.size);
  if (whole > 0) enough = std::clamp<std::int64_t>(whole / 100, 1, enough);
  return received_ - furthest_ >= enough;
}

DownloadTransfer::Outcome DownloadTransfer::attempt(bool again) {
  // Without a digest to catch a splice, a further attempt starts the file over.
  resuming_ = again && !row_.sha256.empty();
  if (again && !resuming_) {
    d_.jobs.updateJob([](Job& job) { job.log.append(kStartedOverWithoutDigest); });
  }
  answered_ = false;
  end_.reset();
  refusal_ = Error::none();
  // The stall watch ends this attempt alone; the job goes on with the next.
  auto [context, stop] = withCancel(job_);
  Result<std::unique_ptr<StallWatch>> watch =
      StallWatch::start(d_.clock, kDownloadStallLimit, std::move(stop));
  if (!watch.ok()) return {watch.error(), false};
  watch_ = watch.value().get();
  struct Unwatch {
    StallWatch*& watch;
    ~Unwatch() { watch = nullptr; }
  } unwatch{watch_};

  const BodySink sink = [this](const HttpResponse& head, std::string_view piece) {
    return take(head, piece);
  };
  std::string url = row_.url;
  for (int made = 0;; ++made) {
    const bool redirected = made > 0;
    Result<HttpResponse> response = d_.http.get(context, request(std::move(url), redirected), sink);
    if (!response.ok()) return broken(response.error(), redirected, *watch.value());
    watch.value()->noteProgress();
    if (answered_ || carriesBody(response.value())) {
      // An empty body: taken here, as the sink saw no piece.
      if (!answered_) {
        if (Error e = accept(response.value())) return {e, false};
      }
      return {};
    }
    if (!isRedirect(response.value())) return {cdnStatus(response->status), false};
    if (made + 1 >= kMaxDownloadRequests) return {Error(ErrorKind::kInvalid, kRedirectRefused)};
    url = std::move(response.value().location);
  }
}

DownloadTransfer::Outcome DownloadTransfer::broken(const Error& error, bool redirected,
                                                   const StallWatch& watch) const {
  if (refusal_) return {refusal_, false};
  if (job_.err()) return {error, false};
  // Once a 200 has begun, the file is there to be continued.
  const bool resumable = file_ != nullptr;
  if (watch.stalled()) {
    const auto seconds = static_cast<int>(kDownloadStallLimit.count());
    return {Error(formatMessage(kDownloadStalled, seconds)), resumable};
  }
  // A target curl's parser refuses is refused like one outside the hosts.
  if (redirected && error.is(ErrorKind::kInvalid)) {
    return {Error(ErrorKind::kInvalid, kRedirectRefused), false};
  }
  return {error, resumable && error.is(ErrorKind::kFailed)};
}

// Every target, as curl's parser reads it, must be an https link on one of the hosts.
HttpRequest DownloadTransfer::request(std::string url, bool redirected) const {
  HttpRequest request;
  request.url = std::move(url);
  request.followRedirects = false;
  request.checkUrl = [this, redirected](const UrlParts& parts) {
    if (isAppleFirmwareURL(parts, d_.hosts)) return Error::none();
    return Error(ErrorKind::kInvalid, redirected ? kRedirectRefused : kLinkNotApple);
  };
  if (resuming_) {
    request.headers.emplace_back("Range", rangeFrom(received_));
    if (!validator_.empty()) request.headers.emplace_back("If-Range", validator_);
  }
  return request;
}

bool DownloadTransfer::carriesBody(const HttpResponse& head) const {
  return head.status == kHttpOk || (resuming_ && head.status == kHttpPartialContent);
}

Result<BodyStep> DownloadTransfer::take(const HttpResponse& head, std::string_view piece) {
  if (watch_) watch_->noteProgress();
  if (!answered_) {
    // A redirect's or an error's body is not read: its status and target are all it says.
    if (!carriesBody(head)) return BodyStep::kEnough;
    if (Error e = accept(head)) return refusal_ = e;
  }
  received_ += static_cast<std::int64_t>(piece.size());
  if (end_ && received_ > *end_) return refusal_ = digestMismatch();
  if (Error e = writer_->append(piece)) return refusal_ = e;
  d_.jobs.publishProgress(received_);
  return BodyStep::kMore;
}

Error DownloadTransfer::accept(const HttpResponse& head) {
  answered_ = true;
  if (row_.size > 0) limitTo(end_, row_.size);
  if (head.status == kHttpOk) return startOver(head);
  return checkContinuation(head);
}

// The answer's declared length becomes the job's total, unless it is more than the
// catalogue's size, which fails at once.
Error DownloadTransfer::startOver(const HttpResponse& head) {
  length_ = head.contentLength;
  if (length_ && *length_ > 0 && row_.size > 0 && *length_ > row_.size) return digestMismatch();
  if (length_) limitTo(end_, *length_);
  validator_ = isStrongEtag(head.etag) ? head.etag : head.lastModified;
  if (Error e = openEmpty()) return e;
  received_ = 0;
  const std::optional<std::int64_t> total = length_;
  d_.jobs.updateJob([total](Job& job) {
    job.progress = 0;
    if (total && *total > 0) job.total = *total;
  });
  return Error::none();
}

// A continuation starts at the first byte missing and runs to the end of a body of the
// length known; anything else fails as an unexpected status.
Error DownloadTransfer::checkContinuation(const HttpResponse& head) {
  const std::optional<ContentRange> range = parseContentRange(head.contentRange);
  std::optional<std::int64_t> expected = length_;
  if (!expected && row_.size > 0) expected = row_.size;
  if (!range || range->first != received_ || !range->length || range->last + 1 != *range->length ||
      (expected && *range->length != *expected)) {
    return cdnStatus(head.status);
  }
  length_ = range->length;
  limitTo(end_, range->last + 1);
  if (head.contentLength) limitTo(end_, received_ + *head.contentLength);
  return Error::none();
}

Error DownloadTransfer::openEmpty() {
  if (file_) {
    // The writer and its queue go first, so that nothing is written after the truncation;
    // a writer left stuck in a write only goes when the job was cancelled.
    writer_.reset();
    if (Error e = job_.err()) return e;
    if (Error e = file_->truncate()) return e;
  } else {
    Result<std::unique_ptr<HeldFile>> held = d_.files.holdFile(partial_);
    if (!held.ok()) return partialFileRefused(held.error(), partial_);
    file_ = std::move(held).value();
  }
  Result<std::unique_ptr<WritableFile>> file = file_->openWriter();
  if (!file.ok()) return file.error();
  Result<std::unique_ptr<HashingWriter>> writer =
      HashingWriter::start(d_.threads, std::move(file).value(), job_);
  if (!writer.ok()) return writer.error();
  writer_ = std::move(writer).value();
  return Error::none();
}

Error DownloadTransfer::moveTo(const std::filesystem::path& finalPath) {
  if (Error e = file_->moveTo(finalPath)) return e;
  moved_ = true;
  return Error::none();
}

}  // namespace orrelin
