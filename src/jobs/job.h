// The record of the current or last long operation (a download or a restore).
#ifndef ORRELIN_JOBS_JOB_H_
#define ORRELIN_JOBS_JOB_H_

#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/writer.h"
#include "jobs/log_tail.h"

namespace orrelin {

inline constexpr const char* kJobRunning = "running";
inline constexpr const char* kJobCompleted = "completed";
inline constexpr const char* kJobFailed = "failed";
inline constexpr const char* kJobDoneMessage = "Операция завершена";
inline constexpr const char* kJobBusy = "другая операция уже выполняется";
inline constexpr const char* kNoActiveJob = "нет активной операции";

struct Job {
  std::string kind;     // "download" or "restore"; empty before the first job
  std::string state;    // kJobRunning, kJobCompleted or kJobFailed; empty before the first job
  std::string message;  // the starting text while running; the outcome at the end
  std::int64_t progress = 0;
  std::int64_t total = 0;
  std::string startedAt;
  std::string finishedAt;  // left out of the JSON form while empty
  LogTail log;             // the restore tool's output tail

  friend bool operator==(const Job&, const Job&) = default;
};

// The JSON form: these members in this order; finishedAt left out while empty.
BOOST_DESCRIBE_STRUCT(Job, (), (kind, state, message, progress, total, startedAt, finishedAt, log))
constexpr bool jsonOmitEmpty(const Job*, std::string_view member) { return member == "finishedAt"; }

}  // namespace orrelin

#endif  // ORRELIN_JOBS_JOB_H_
