#include "firmware/download.h"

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

}  // namespace orrelin
