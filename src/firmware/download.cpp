#include "firmware/download.h"

#include <string>
#include <vector>

#include "base/file_digest.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "firmware/download_transfer.h"

namespace orrelin {

Result<std::string> downloadFileName(std::string_view filename) {
  const std::size_t slash = filename.find_last_of("/\\");
  const std::string_view name =
      slash == std::string_view::npos ? filename : filename.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || holdsNul(name)) {
    return Error(ErrorKind::kInvalid, kBadFileName);
  }
  return std::string(name);
}

Result<JobStart> Downloader::downloadJob(std::string_view productType) const {
  const std::optional<Firmware> row = d_.catalog.findRow(productType);
  if (!row) return Error(ErrorKind::kNotFound, kModelNotInCatalog);
  if (!row->isSigned) return Error(ErrorKind::kInvalid, kVersionNotSigned);
  if (!isAppleFirmwareURL(row->url, d_.hosts)) return Error(ErrorKind::kInvalid, kLinkNotApple);

  JobStart start;
  start.job.kind = "download";
  start.job.state = kJobRunning;
  start.job.message = kDownloadStarting + row->filename;
  start.job.total = row->size;
  start.job.startedAt = d_.jobs.timeStamp();
  start.work = [this, copy = *row](const Context& context) {
    return performDownload(context, copy);
  };
  start.subject = row->productType;
  return start;
}

namespace {

Error receiveInto(DownloadTransfer& transfer, const Firmware& row,
                  const std::filesystem::path& finalPath) {
  Result<std::string> digest = transfer.receive();
  if (!digest.ok()) return digest.error();
  if (!row.sha256.empty() && !equalFold(digest.value(), row.sha256)) {
    return Error(ErrorKind::kInvalid, kDigestMismatch);
  }
  return transfer.moveTo(finalPath);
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

Result<bool> Downloader::presentFileMatches(const Context& context, const Firmware& row,
                                            const std::string& name,
                                            const std::filesystem::path& path) const {
  if (row.sha256.empty()) return false;
  Result<std::unique_ptr<ReadableFile>> file = d_.files.openRegularFile(path);
  if (!file.ok()) return false;
  const std::int64_t size = file.value()->size();
  if (row.size > 0 && size != row.size) return false;
  d_.jobs.updateJob([&name, size](Job& job) {
    job.message = kCheckingPresentFile + name;
    job.progress = 0;
    job.total = size;
  });
  Result<std::string> digest = sha256OfFile(*file.value(), context, [this](std::int64_t done) {
    d_.jobs.updateJob([done](Job& job) { job.progress = done; });
  });
  if (digest.ok() && equalFold(digest.value(), row.sha256)) return true;
  if (Error e = context.err()) return e;
  // The transfer starts as the download's start said.
  d_.jobs.updateJob([&row](Job& job) {
    job.message = kDownloadStarting + row.filename;
    job.progress = 0;
    job.total = row.size;
  });
  return false;
}

Error Downloader::performDownload(const Context& context, const Firmware& row) const {
  Result<std::string> name = downloadFileName(row.filename);
  if (!name.ok()) return name.error();
  Result<std::filesystem::path> folder = downloadFolder(d_);
  if (!folder.ok()) return folder.error();
  removeAbandonedPartials(d_.files, folder.value());
  const std::filesystem::path finalPath = folder.value() / pathFromUtf8(name.value());
  std::filesystem::path partial = finalPath;
  partial += kPartialSuffix;

  Result<bool> present = presentFileMatches(context, row, name.value(), finalPath);
  if (!present.ok()) return Error(ErrorKind::kCanceled, kDownloadCanceled);
  if (present.value()) {
    d_.selection.select(utf8Path(finalPath));
    d_.jobs.setDoneMessage(kPresentFileSelected);
    return Error::none();
  }

  {
    // Removes the partial file on every failure, and lets go of the file before it is
    // selected.
    DownloadTransfer transfer(d_, context, row, partial);
    if (Error e = receiveInto(transfer, row, finalPath)) {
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
