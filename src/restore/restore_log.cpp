#include "restore/restore_log.h"

#include <string>

namespace orrelin {
namespace {

constexpr int kMaxSameSecondRuns = 10000;

}  // namespace

Result<RestoreLog> createRestoreLog(const std::filesystem::path& logs,
                                    SystemClock::time_point started) {
  const std::string stem = "restore-" + fileNameStamp(started);
  Error last;
  for (int n = 1; n <= kMaxSameSecondRuns; ++n) {
    const std::string name = n == 1 ? stem + ".log" : stem + "-" + std::to_string(n) + ".log";
    NewFile created = createNewFile(logs / name);
    if (created.file) return RestoreLog{logs / name, std::move(created.file)};
    if (!created.alreadyExists) return created.error;
    last = std::move(created.error);
  }
  return last;
}

}  // namespace orrelin
