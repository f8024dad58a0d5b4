// One erase-restore run: the restore tool on the watch with the selected IPSW, its output
// copied line by line into a log file of the run's own and into the job's log tail, and the
// images it extracted into the cache removed when it ends.
//
// Thread-safety: performRestore may be called from any thread (it runs as the job's work);
// a RestoreRun keeps no state of its own beyond its configuration.
#ifndef ORRELIN_RESTORE_RESTORE_RUN_H_
#define ORRELIN_RESTORE_RESTORE_RUN_H_

#include <filesystem>

#include "base/context.h"
#include "base/env/clock.h"
#include "base/env/file_system.h"
#include "base/error.h"
#include "device/device.h"
#include "device/tool_runner.h"
#include "firmware/ipsw_selection.h"
#include "jobs/job_tracker.h"

namespace orrelin {

// What a run needs; every reference must outlive the RestoreRun.
struct RestoreRunDeps {
  const ToolRunner& tools;
  JobTracker& jobs;  // the running job's log tail
  FileSystem& files;
  const Clock& clock;           // the log file's name
  std::filesystem::path cache;  // handed to the restore tool as its cache
  std::filesystem::path logs;   // where each run's log file goes
};

class RestoreRun {
 public:
  explicit RestoreRun(RestoreRunDeps deps) : d_(std::move(deps)) {}

  // Runs the erase-restore of `device` with `ipsw` until the tool ends or `context` stops it
  // (the tool is ended then). The tool's standard output and standard error are read apart,
  // each line into the log as it arrives (a line that the tool redraws as a progress bar
  // only in its newest form, line_reader.h). Whatever the outcome, the images that the tool
  // extracted for `ipsw` into the cache are removed before it returns. Returns the run's
  // outcome for the job record: the log file's creation error, the tool's start error, its
  // exit error (with the reason it gave in its last "ERROR:" line, tool_error_lines.h; a
  // stop by `context` keeps the context's error), or the reading's; a failing write to the
  // log file never stops the run.
  Error performRestore(const Context& context, const Device& device,
                       const SelectedIpsw& ipsw) const;

 private:
  RestoreRunDeps d_;
};

}  // namespace orrelin

#endif  // ORRELIN_RESTORE_RESTORE_RUN_H_
