#include "firmware/download.h"

#include <boost/describe/class.hpp>
#include <map>

#include "base/json/decode.h"

namespace orrelin {
namespace {

struct DownloadRequest {
  std::string productType;
};
BOOST_DESCRIBE_STRUCT(DownloadRequest, (), (productType))
[[maybe_unused]] constexpr std::string_view jsonTypeName(const DownloadRequest*) {
  return "downloadRequest";
}

}  // namespace

Result<std::string> downloadFileName(std::string_view filename) {
  const std::size_t slash = filename.find_last_of("/\\");
  const std::string_view name =
      slash == std::string_view::npos ? filename : filename.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || holdsNul(name)) {
    return Error(ErrorKind::kInvalid, kBadFileName);
  }
  return std::string(name);
}

void Downloader::download(ResponseWriter& w, Request& r) {
  DownloadRequest request;
  if (Error e = json::decode(r.body, request)) {
    respondError(w, e, 400);
    return;
  }
  const std::optional<Firmware> row = d_.catalog.findRow(request.productType);
  if (!row) {
    respondError(w, Error(ErrorKind::kNotFound, kModelNotInCatalog), 400);
    return;
  }
  if (!row->isSigned) {
    respondError(w, Error(ErrorKind::kInvalid, kVersionNotSigned), 400);
    return;
  }
  if (!isAppleFirmwareURL(row->url, d_.hosts)) {
    respondError(w, Error(ErrorKind::kInvalid, kLinkNotApple), 400);
    return;
  }

  Job job;
  job.kind = "download";
  job.state = kJobRunning;
  job.message = kDownloadStarting + row->filename;
  job.total = row->size;
  job.startedAt = d_.jobs.timeStamp();
  const Error notStarted = d_.jobs.startJob(
      std::move(job),
      [this, copy = *row](const Context& context) { return performDownload(context, copy); });
  if (notStarted) {
    respondError(w, notStarted, startFailureStatus(notStarted));
    return;
  }
  writeJSON(w, std::map<std::string, std::string>{{"started", row->productType}});
}

}  // namespace orrelin
