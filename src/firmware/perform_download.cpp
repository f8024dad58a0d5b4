#include <string>
#include <vector>

#include "base/hashing_writer.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "firmware/download.h"

namespace orrelin {
namespace {

bool isRedirect(const HttpResponse& response) {
  return response.status >= 300 && response.status < 400 && !response.location.empty();
}

// A body longer than the catalogue says cannot have its digest: the transfer stops there.
Error digestMismatch() { return Error(ErrorKind::kInvalid, kDigestMismatch); }

// The download's words for a partial file that cannot be held.
Error partialFileRefused(const Error& e, const std::filesystem::path& partial) {
  if (e.is(ErrorKind::kBusy)) return Error(ErrorKind::kBusy, kPartialFileBusy);
  if (e.is(ErrorKind::kInvalid)) {
    return Error(ErrorKind::kInvalid,
                 std::string(kPartialFileNotRegular) + ": " + utf8Path(partial));
  }
  return e;
}

// Receives the body of the one 200 answer into the partial file, hashing it on the way, and
// publishes the progress. The partial file is held for this transfer alone from its creation
// to its end (FileSystem::holdFile): created with the first piece (or by open() for an empty
// body), never for an answer that is not a 200, and moved into place while still held. A
// body longer than the catalogue's size is refused at the piece that makes it so.
class Receiver {
 public:
  // `expectedSize`: the catalogue's size of the file; 0 when it gives none.
  Receiver(const DownloadDeps& d, const Context& context, std::filesystem::path partial,
           std::int64_t expectedSize)
      : d_(d), context_(context), partial_(std::move(partial)), expectedSize_(expectedSize) {}
  // Stops the writer, then removes the partial file unless it was moved into place, then
  // lets go of it. A file that was never held (another transfer's) is not touched.
  ~Receiver() {
    writer_.reset();
    if (file_ && !moved_) (void)file_->remove();
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // The body sink of every request of the transfer.
  Result<BodyStep> take(const HttpResponse& head, std::string_view piece) {
    // A redirect's or an error's body is not read: its status and target are all it says.
    if (head.status != kHttpOk) return BodyStep::kEnough;
    if (Error e = open(head)) return e;
    received_ += static_cast<std::int64_t>(piece.size());
    if (expectedSize_ > 0 && received_ > expectedSize_) return digestMismatch();
    if (Error e = writer_->append(piece)) return e;
    const std::int64_t progress = received_;
    d_.jobs.updateJob([progress](Job& job) { job.progress = progress; });
    return BodyStep::kMore;
  }

  // Holds and empties the partial file for the 200 answer `head` if no piece did yet; the
  // answer's declared length becomes the job's total, unless it is more than the catalogue's
  // size, which fails at once.
  Error open(const HttpResponse& head) {
    if (file_) return Error::none();
    if (head.contentLength && *head.contentLength > 0) {
      const std::int64_t total = *head.contentLength;
      if (expectedSize_ > 0 && total > expectedSize_) return digestMismatch();
      d_.jobs.updateJob([total](Job& job) { job.total = total; });
    }
    Result<std::unique_ptr<HeldFile>> held = d_.files.holdFile(partial_);
    if (!held.ok()) return partialFileRefused(held.error(), partial_);
    file_ = std::move(held).value();
    Result<std::unique_ptr<WritableFile>> file = file_->openWriter();
    if (!file.ok()) return file.error();
    Result<std::unique_ptr<HashingWriter>> writer =
        HashingWriter::start(d_.threads, std::move(file).value(), context_);
    if (!writer.ok()) return writer.error();
    writer_ = std::move(writer).value();
    return Error::none();
  }

  // Writes the rest and closes the writer's handle; the digest of the whole body.
  Result<std::string> finish() { return writer_->finish(); }

  // One step, while the file is still held: a file of the same name is replaced, never
  // first removed, so that it is there until the new one takes its place.
  Error moveTo(const std::filesystem::path& finalPath) {
    if (Error e = file_->moveTo(finalPath)) return e;
    moved_ = true;
    return Error::none();
  }

 private:
  const DownloadDeps& d_;
  const Context context_;
  const std::filesystem::path partial_;
  const std::int64_t expectedSize_;
  std::unique_ptr<HeldFile> file_;
  std::unique_ptr<HashingWriter> writer_;
  bool moved_ = false;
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
      if (isAppleFirmwareURL(parts, d.hosts)) return Error::none();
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
      return Error(formatMessage(kCdnHttpStatus, response->status));
    }
    if (made + 1 >= kMaxDownloadRequests) return Error(ErrorKind::kInvalid, kRedirectRefused);
    url = std::move(response.value().location);
  }
}

Error receiveInto(const Context& context, const DownloadDeps& d, const Firmware& row,
                  const std::filesystem::path& finalPath, Receiver& receiver) {
  if (Error e = fetch(context, d, row.url, receiver)) return e;
  Result<std::string> digest = receiver.finish();
  if (!digest.ok()) return digest.error();
  if (!row.sha256.empty() && !equalFold(digest.value(), row.sha256)) return digestMismatch();
  return receiver.moveTo(finalPath);
}

// The download folder below the home directory, made with its missing parents, and kept to
// the user alone: nobody else may put a file or a link into it.
Result<std::filesystem::path> downloadFolder(const DownloadDeps& d) {
  Result<std::filesystem::path> home = d.homeDir();
  if (!home.ok()) return home.error();
  const std::filesystem::path folder = home.value() / kDownloadsFolder / kFirmwareFolder;
  if (Error e = d.files.makeDirs(folder, kPrivateDirPermission)) return e;
  if (Error e = d.files.keepDirPrivate(folder)) {
    if (!e.is(ErrorKind::kInvalid)) return e;
    return Error(ErrorKind::kInvalid, std::string(kFolderNotPrivate) + ": " + utf8Path(folder));
  }
  return folder;
}

// Removes the partial files that no running transfer holds: those of a service that was
// ended outright would stay forever. What a transfer holds, and anything but a regular
// file, stays; so does all of it when the folder cannot be read.
void removeAbandonedPartials(FileSystem& files, const std::filesystem::path& folder) {
  Result<std::vector<std::filesystem::path>> names = files.listDir(folder);
  if (!names.ok()) return;
  for (const std::filesystem::path& name : names.value()) {
    if (utf8Path(name).ends_with(kPartialSuffix)) (void)files.removeUnheldFile(folder / name);
  }
}

}  // namespace

Error Downloader::performDownload(const Context& context, const Firmware& row) const {
  Result<std::string> name = downloadFileName(row.filename);
  if (!name.ok()) return name.error();
  Result<std::filesystem::path> folder = downloadFolder(d_);
  if (!folder.ok()) return folder.error();
  removeAbandonedPartials(d_.files, folder.value());
  const std::filesystem::path finalPath = folder.value() / pathFromUtf8(name.value());
  std::filesystem::path partial = finalPath;
  partial += kPartialSuffix;

  {
    // Removes the partial file on every failure, and lets go of the file before it is
    // selected.
    Receiver receiver(d_, context, partial, row.size);
    if (Error e = receiveInto(context, d_, row, finalPath, receiver)) {
      if (context.err().is(ErrorKind::kCanceled)) {
        return Error(ErrorKind::kCanceled, kDownloadCanceled);
      }
      return e;
    }
  }
  d_.selection.select(utf8Path(finalPath));
  return Error::none();
}

}  // namespace orrelin
