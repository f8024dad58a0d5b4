/*
 * Registers two guarded POST routes and answers them. Each handler decodes the JSON body into a
 * small described struct, passes its one field to the selection or the downloader, and turns an
 * error from either step into a 400. A choice answers with the selected path, while an accepted
 * download is started as a job.
 */
#include "firmware/firmware_routes.h"

#include <boost/describe/class.hpp>
#include <map>
#include <string>

#include "base/json/decode.h"
#include "jobs/job_routes.h"

namespace orrelin {
namespace {

struct ChooseRequest {
  std::string path;
};
BOOST_DESCRIBE_STRUCT(ChooseRequest, (), (path))
[[maybe_unused]] constexpr std::string_view jsonTypeName(const ChooseRequest*) {
  return "chooseRequest";
}

struct DownloadRequest {
  std::string productType;
};
BOOST_DESCRIBE_STRUCT(DownloadRequest, (), (productType))
[[maybe_unused]] constexpr std::string_view jsonTypeName(const DownloadRequest*) {
  return "downloadRequest";
}

void choose(IpswSelection& selection, ResponseWriter& w, const Request& r) {
  ChooseRequest request;
  if (Error e = json::decode(r.body, request)) {
    respondError(w, e, 400);
    return;
  }
  // The path is checked and selected inside this one call, so a refusal returns with the earlier
  // selection still in place.
  Result<std::string> chosen = selection.chooseIPSW(request.path);
  if (!chosen.ok()) {
    respondError(w, chosen.error(), 400);
    return;
  }
  // Answers with the normalised path, not the request's text: a path sent in double quotes comes
  // back without them.
  writeJSON(w, std::map<std::string, std::string>{{"path", chosen.value()}});
}

void download(const Downloader& downloader, JobTracker& jobs, ResponseWriter& w, const Request& r) {
  DownloadRequest request;
  if (Error e = json::decode(r.body, request)) {
    respondError(w, e, 400);
    return;
  }
  Result<JobStart> start = downloader.downloadJob(request.productType);
  if (!start.ok()) {
    respondError(w, start.error(), 400);
    return;
  }
  // Reached only with a start that was accepted; it is moved out of the result, so start must not
  // be read after this.
  startJobAndAnswer(w, jobs, std::move(start).value());
}

}  // namespace

void addFirmwareRoutes(Router& router, IpswSelection& selection, const Downloader& downloader,
                       JobTracker& jobs, const GuardConfig& guard) {
  router.handle(
      "POST /api/choose",
      protect(Handler{[&selection](ResponseWriter& w, Request& r) { choose(selection, w, r); }},
              guard),
      kChooseBodyLimit);
  router.handle("POST /api/download",
                protect(Handler{[&downloader, &jobs](ResponseWriter& w, Request& r) {
                          download(downloader, jobs, w, r);
                        }},
                        guard),
                kDownloadBodyLimit);
}

}  // namespace orrelin
