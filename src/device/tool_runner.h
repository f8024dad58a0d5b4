// Running the device tools of the bin directory. A tool is always named by its bare name
// (device/device_tools.h): runTool runs it to completion, startTool starts it to be read
// while it runs, and runOperation is runTool as the function detection takes.
//
// Thread-safety: a ToolRunner is immutable after construction; any number of runs may
// proceed at the same time from different threads.
#ifndef ORRELIN_DEVICE_TOOL_RUNNER_H_
#define ORRELIN_DEVICE_TOOL_RUNNER_H_

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/env/file_system.h"
#include "base/env/process.h"
#include "device/device_tools.h"

namespace orrelin {

inline constexpr const char* kToolNotFound = "инструмент %s не найден";

// The tool's combined standard output and standard error, and how the run failed, if it did.
using ToolOutput = ProcessOutput;

// A tool run as detection sees it: (context, bare tool name, arguments) -> output and error.
using RunOperation =
    std::function<ToolOutput(const Context&, std::string_view, const std::vector<std::string>&)>;

// The path of a tool: `bin` joined with the name and the platform's executable suffix.
std::filesystem::path toolPath(const std::filesystem::path& bin, std::string_view name);

class ToolRunner {
 public:
  // `processes` and `files` must outlive the runner. Tools run with `workingDir` as their
  // working directory, so that files a tool leaves there (newer restore tools write their
  // own log file) land in one known place; the directory is made again when it has gone,
  // and when it cannot be, the tool runs in the service's own working directory rather
  // than not at all. Empty: always the service's own.
  ToolRunner(ProcessLauncher& processes, FileSystem& files, std::filesystem::path bin,
             std::filesystem::path workingDir = {});

  // The path of the tool named `name` in `bin`.
  std::filesystem::path tool(std::string_view name) const;

  // Runs the tool named `name` to completion under `context`. A tool file that the look-up
  // does not find starts nothing and fails with "инструмент <file name> не найден"
  // (kNotFound) and empty output.
  ToolOutput runTool(const Context& context, std::string_view name,
                     const std::vector<std::string>& args) const;

  // runTool, in the shape detection takes; valid while the runner lives.
  RunOperation runOperation() const;

  // Starts the tool named `name` to be read while it runs (no look-up: a missing file fails
  // the start), with `options` (their working directory is the runner's).
  Result<std::unique_ptr<ChildProcess>> startTool(const Context& context, std::string_view name,
                                                  const std::vector<std::string>& args,
                                                  ProcessOptions options = {}) const;

 private:
  // The working directory for the next run.
  std::filesystem::path workingDir() const;

  ProcessLauncher& processes_;
  FileSystem& files_;
  const std::filesystem::path bin_;
  const std::filesystem::path workingDir_;
};

}  // namespace orrelin

#endif  // ORRELIN_DEVICE_TOOL_RUNNER_H_
