#include <string>

#include "base/hashing_writer.h"
#include "base/path_text.h"
#include "base/text.h"
#include "firmware/download.h"

namespace orrelin {
namespace {

constexpr int kHttpOk = 200;
constexpr unsigned kFolderPermission = 0700;

bool isRedirect(const HttpResponse& response) {
  return response.status >= 300 && response.status < 400 && !response.location.empty();
}

// Receives the body of the one 200 answer into the partial file, hashing it on the way, and
// publishes the progress. The file is created with the first piece (or by open() for an
// empty body), never for an answer that is not a 200.
class Receiver {
 public:
  Receiver(const DownloadDeps& d, std::filesystem::path partial)
      : d_(d), partial_(std::move(partial)) {}
  // Stops the writer, closes the file and removes it, unless the caller kept it.
  ~Receiver() {
    writer_.reset();
    if (created_) (void)d_.files.removeFile(partial_);
  }

  // The body sink of every request of the transfer.
  Result<BodyStep> take(const HttpResponse& head, std::string_view piece) {
    if (head.status != kHttpOk) return BodyStep::kEnough;  // a redirect's or an error's body
    if (Error e = open(head)) return e;
    if (Error e = writer_->append(piece)) return e;
    received_ += static_cast<std::int64_t>(piece.size());
    const std::int64_t progress = received_;
    d_.jobs.updateJob([progress](Job& job) { job.progress = progress; });
    return BodyStep::kMore;
  }

  // Creates the partial file for the 200 answer `head` if no piece did yet; the answer's
  // declared length becomes the job's total.
  Error open(const HttpResponse& head) {
    if (writer_) return Error();
    if (head.contentLength && *head.contentLength > 0) {
      const std::int64_t total = *head.contentLength;
      d_.jobs.updateJob([total](Job& job) { job.total = total; });
    }
    Result<std::unique_ptr<WritableFile>> file = d_.files.createFile(partial_);
    if (!file.ok()) return file.error();
    created_ = true;
    Result<std::unique_ptr<HashingWriter>> writer =
        HashingWriter::start(d_.threads, std::move(file).value());
    if (!writer.ok()) return writer.error();
    writer_ = std::move(writer).value();
    return Error();
  }

  // Writes the rest and closes the file; the digest of the whole body.
  Result<std::string> finish() { return writer_->finish(); }

  // The file is the caller's now: no longer removed.
  void keep() { created_ = false; }

 private:
  const DownloadDeps& d_;
  const std::filesystem::path partial_;
  std::unique_ptr<HashingWriter> writer_;
  bool created_ = false;
  std::int64_t received_ = 0;
};

// Fetches `url`, following redirects one request at a time: every target, as curl's parser
// reads it, must be an https link on one of `hosts`, and at most kMaxDownloadRequests are
// made. Returns when the body of a 200 answer is in `receiver` (its file open), or the
// failure.
Error fetch(const Context& context, const DownloadDeps& d, std::string url, Receiver& receiver) {
  const BodySink sink = [&receiver](const HttpResponse& head, std::string_view piece) {
    return receiver.take(head, piece);
  };
  for (int made = 0;; ++made) {
    const bool redirected = made > 0;
    HttpRequest request;
    request.url = std::move(url);
    request.followRedirects = false;
    request.checkUrl = [&d, redirected](const UrlParts& parts) {
      if (isAppleFirmwareURL(parts, d.hosts)) return Error();
      return Error(ErrorKind::kInvalid, redirected ? kRedirectRefused : kLinkNotApple);
    };
    Result<HttpResponse> response = d.http.get(context, request, sink);
    if (!response.ok()) {
      // A target curl's parser refuses is refused like one outside the hosts.
      if (redirected && response.error().is(ErrorKind::kInvalid)) {
        return Error(ErrorKind::kInvalid, kRedirectRefused);
      }
      return response.error();
    }
    if (response->status == kHttpOk) return receiver.open(response.value());
    if (!isRedirect(response.value())) {
      std::string text = kCdnHttpStatus;
      text.replace(text.find("%d"), 2, std::to_string(response->status));
      return Error(text);
    }
    if (made + 1 >= kMaxDownloadRequests) return Error(ErrorKind::kInvalid, kRedirectRefused);
    url = std::move(response.value().location);
  }
}

Error receiveInto(const Context& context, const DownloadDeps& d, const Firmware& row,
                  const std::filesystem::path& partial, const std::filesystem::path& finalPath,
                  Receiver& receiver) {
  if (Error e = fetch(context, d, row.url, receiver)) return e;
  Result<std::string> digest = receiver.finish();
  if (!digest.ok()) return digest.error();
  if (!row.sha256.empty() && !equalFold(digest.value(), row.sha256)) {
    return Error(ErrorKind::kInvalid, kDigestMismatch);
  }
  // One step: a file of the same name is replaced, never first removed, so that it is there
  // until the new one takes its place.
  return d.files.renameFile(partial, finalPath);
}

}  // namespace

Error Downloader::performDownload(const Context& context, const Firmware& row) const {
  Result<std::string> name = downloadFileName(row.filename);
  if (!name.ok()) return name.error();
  Result<std::filesystem::path> home = d_.homeDir();
  if (!home.ok()) return home.error();
  const std::filesystem::path folder = home.value() / kDownloadsFolder / kFirmwareFolder;
  if (Error e = d_.files.makeDirs(folder, kFolderPermission)) return e;
  const std::filesystem::path finalPath = folder / pathFromUtf8(name.value());
  std::filesystem::path partial = finalPath;
  partial += kPartialSuffix;

  Receiver receiver(d_, partial);  // removes the partial file on every failure
  if (Error e = receiveInto(context, d_, row, partial, finalPath, receiver)) {
    if (context.err().is(ErrorKind::kCanceled))
      return Error(ErrorKind::kCanceled, kDownloadCanceled);
    return e;
  }
  receiver.keep();
  d_.selection.select(utf8Path(finalPath));
  return Error();
}

}  // namespace orrelin
