// The log file of one restore run, in the Logs folder.
#ifndef ORRELIN_RESTORE_RESTORE_LOG_H_
#define ORRELIN_RESTORE_RESTORE_LOG_H_

#include <filesystem>
#include <memory>

#include "base/env/file_system.h"
#include "base/error.h"
#include "base/time_stamp.h"

namespace orrelin {

struct RestoreLog {
  std::filesystem::path path;
  std::unique_ptr<WritableFile> file;
};

// Creates "restore-YYYYMMDD-HHMMSS.log" for the local time `started`; when a file of that
// name exists already (a run in the same second), "restore-YYYYMMDD-HHMMSS-2.log", then -3,
// and so on. An existing log is never opened, let alone truncated.
Result<RestoreLog> createRestoreLog(FileSystem& files, const std::filesystem::path& logs,
                                    SystemClock::time_point started);

}  // namespace orrelin

#endif  // ORRELIN_RESTORE_RESTORE_LOG_H_
