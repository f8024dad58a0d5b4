// The service's answers read into the API's own records (device.h, firmware.h, job.h), with
// the project's JSON decoder, and the requests written with its writer.
#ifndef ORRELIN_CLI_API_RECORDS_H_
#define ORRELIN_CLI_API_RECORDS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "catalog/firmware.h"
#include "device/device.h"
#include "jobs/job.h"

namespace orrelin::cli {

// GET /api/status: the watch (none when detection failed), the hint, the selected IPSW.
struct Status {
  std::optional<Device> device;
  std::string hint;
  std::string selectedIPSW;
};

// Failures carry the decoder's text, prefixed by what was read ("ответ /api/job: ...").
Result<Status> decodeStatus(std::string_view body);
Result<std::vector<Firmware>> decodeCatalog(std::string_view body);
Result<Job> decodeJob(std::string_view body);
// The one text member `key` of an answer such as {"started":"Watch6,1"} or {"path":"..."}.
Result<std::string> decodeText(std::string_view body, std::string_view key);

// The text of an error answer ({"error":"..."}); for any other body, the body itself without
// its white space at either end, or "HTTP <status>" when that is empty.
std::string errorText(int status, std::string_view body);

// {"<key>":"<value>"}: the body of POST /api/choose, /api/download and /api/restore.
std::string requestBody(std::string_view key, std::string_view value);

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_API_RECORDS_H_
