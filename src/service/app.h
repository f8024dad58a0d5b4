// The service state: one App per process, created at start-up and alive until the process
// ends. Route handlers and background workers are its methods; each subsystem defines its
// own methods in its own folder (jobs/job_tracker.cpp, ...).
//
// Thread-safety: the const configuration is written before serving starts and read without
// a lock. Every other field is guarded by `mu`, which is held only for copies and
// assignments: never across a tool run, a network exchange, a file operation or the writing
// of an answer.
#ifndef ORRELIN_SERVICE_APP_H_
#define ORRELIN_SERVICE_APP_H_

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/thread_annotations.h"
#include "device/device.h"
#include "jobs/job.h"
#include "service/request.h"
#include "service/response_writer.h"

namespace orrelin {

struct AppConfig {
  std::string token;
  std::filesystem::path bin;    // the device tools' directory
  std::filesystem::path cache;  // the service's cache directory
  std::filesystem::path logs;   // cache / "Logs"
};

class App {
 public:
  explicit App(AppConfig config);
  // Cancels a running job and waits for its worker.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::string token;
  const std::filesystem::path bin;
  const std::filesystem::path cache;
  const std::filesystem::path logs;

  // --- Job tracker (jobs/job_tracker.cpp) ---------------------------------------------
  // Claims the job slot: fails with kJobBusy, changing nothing, while a job is running;
  // otherwise replaces the whole record.
  Error setJob(Job job) EXCLUDES(mu);
  // Applies `change` to the record under the lock; it must be short and must not block.
  void updateJob(const std::function<void(Job&)>& change) EXCLUDES(mu);
  // Records the outcome: "completed" with kJobDoneMessage, or "failed" with the error's text.
  void finishJob(const Error& outcome) EXCLUDES(mu);
  // Clears `cancel` only if it still holds `own`, so a newer job's handle survives.
  void clearCancel(const CancelHandle& own) EXCLUDES(mu);
  Job jobSnapshot() const EXCLUDES(mu);

  // Starts a job: claims the slot with `job` and stores the new job's cancel handle in one
  // hold of the lock, then runs `work` on the job worker thread with a context that does
  // not depend on any request. The worker records work's outcome with finishJob and then
  // clears its handle. Fails with kJobBusy, starting nothing, while a job is running.
  Error startJob(Job job, std::function<Error(const Context&)> work) EXCLUDES(mu);

  void getJob(ResponseWriter& w, Request& r);     // GET /api/job
  void cancelJob(ResponseWriter& w, Request& r);  // POST /api/cancel

  // --- Device detection (device/) ------------------------------------------------------
  // The path of a device tool in `bin` (no lock: `bin` never changes).
  std::filesystem::path tool(std::string_view name) const;
  // Detects the attached watch within 12 s, ending early when `context` ends. The error
  // texts are meant for the user.
  Result<Device> detectDevice(const Context& context) const;
  void status(ResponseWriter& w, Request& r);  // GET /api/status

  // --- Firmware files (firmware/) ------------------------------------------------------
  void chooseIPSW(ResponseWriter& w, Request& r);  // POST /api/choose

  // --- Restore (restore/) --------------------------------------------------------------
  void restore(ResponseWriter& w, Request& r);  // POST /api/restore
  // Asks the restore tool whether the IPSW supports the model; the error text is for the
  // user.
  Error validateIPSW(const Context& context, const std::string& ipsw,
                     const std::string& productType) const;
  // The restore worker: runs the erase-restore of `device` with `ipsw`, copying the tool's
  // output line by line into a log file of its own and into the job's log tail. Returns
  // the run's outcome; the caller records it.
  Error performRestore(const Context& context, const Device& device, const std::string& ipsw);

 private:
  Error setJobLocked(Job job) REQUIRES(mu);

  mutable std::mutex mu;
  std::string selectedIPSW GUARDED_BY(mu);
  Job currentJob GUARDED_BY(mu);
  CancelHandle cancel GUARDED_BY(mu);

  // The job worker; replaced (and the old one joined) when the next job starts.
  std::mutex workerMu;
  std::jthread worker GUARDED_BY(workerMu);
};

}  // namespace orrelin

#endif  // ORRELIN_SERVICE_APP_H_
