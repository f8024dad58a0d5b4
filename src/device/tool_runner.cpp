/*
 * Turns bare tool names into processes run from one bin directory. Both ways of starting a tool
 * take its path from tool() and ask workingDir() afresh, so the directory is checked at each
 * start. Detection reaches runTool through the function that runOperation returns.
 */
#include "device/tool_runner.h"

#include "base/platform/system_dirs.h"
#include "base/text.h"
#include "base/utf8_path.h"

namespace orrelin {

std::filesystem::path toolPath(const std::filesystem::path& bin, std::string_view name) {
  return bin / (std::string(name) + executableSuffix());
}

ToolRunner::ToolRunner(ProcessLauncher& processes, FileSystem& files, std::filesystem::path bin,
                       std::filesystem::path workingDir)
    : processes_(processes),
      files_(files),
      bin_(std::move(bin)),
      workingDir_(std::move(workingDir)) {}

std::filesystem::path ToolRunner::workingDir() const {
  // A set result from makeDirs means failure; an empty path then leaves the choice of directory to
  // the launcher. With no directory configured, makeDirs is not called at all.
  if (workingDir_.empty() || files_.makeDirs(workingDir_, kPrivateDirPermission)) return {};
  return workingDir_;
}

std::filesystem::path ToolRunner::tool(std::string_view name) const { return toolPath(bin_, name); }

ToolOutput ToolRunner::runTool(const Context& context, std::string_view name,
                               const std::vector<std::string>& args) const {
  const std::filesystem::path path = tool(name);
  // Looking first turns a missing tool into kNotFound with a message naming the file, suffix
  // included, before any directory is made or process started.
  if (!processes_.lookUpExecutable(path)) {
    return ToolOutput{
        "", Error(ErrorKind::kNotFound, formatMessage(kToolNotFound, utf8Path(path.filename())))};
  }
  return runProcess(processes_, context, path, args, ProcessOptions{.workingDir = workingDir()});
}

RunOperation ToolRunner::runOperation() const {
  return [this](const Context& context, std::string_view name,
                const std::vector<std::string>& args) { return runTool(context, name, args); };
}

Result<std::unique_ptr<ChildProcess>> ToolRunner::startTool(const Context& context,
                                                            std::string_view name,
                                                            const std::vector<std::string>& args,
                                                            ProcessOptions options) const {
  // Replaces any working directory the caller put in options; the other options pass through as
  // given.
  options.workingDir = workingDir();
  return processes_.start(context, tool(name), args, options);
}

}  // namespace orrelin
