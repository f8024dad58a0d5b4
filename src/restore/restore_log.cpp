/*
 * Claims a log file name by creating the file, so that a separate existence check, which another
 * run could overtake, is not needed.
 */
#include "restore/restore_log.h"

#include <string>

namespace orrelin {
namespace {

constexpr int kMaxSameSecondRuns = 10000;

}  // namespace

Result<RestoreLog> createRestoreLog(FileSystem& files, const std::filesystem::path& logs,
                                    SystemClock::time_point started) {
  const std::string stem = "restore-" + fileNameStamp(started);
  Error last;
  for (int n = 1; n <= kMaxSameSecondRuns; ++n) {
    const std::string name = n == 1 ? stem + ".log" : stem + "-" + std::to_string(n) + ".log";
    Result<std::unique_ptr<WritableFile>> created = files.createNewFile(logs / name);
    if (created.ok()) return RestoreLog{logs / name, std::move(created).value()};
    // Only a taken name is worth another try; a missing folder, for example, would fail the same
    // way for all 10000 names.
    if (!created.error().is(ErrorKind::kExists)) return created.error();
    last = created.error();
  }
  return last;
}

}  // namespace orrelin
