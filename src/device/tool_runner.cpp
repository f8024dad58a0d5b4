#include "device/tool_runner.h"

#include "base/paths.h"
#include "base/text.h"

namespace orrelin {

std::filesystem::path toolPath(const std::filesystem::path& bin, std::string_view name) {
  return bin / (std::string(name) + executableSuffix());
}

ToolRunner::ToolRunner(ProcessLauncher& processes, std::filesystem::path bin,
                       std::filesystem::path workingDir)
    : processes_(processes), bin_(std::move(bin)), workingDir_(std::move(workingDir)) {}

std::filesystem::path ToolRunner::tool(std::string_view name) const { return toolPath(bin_, name); }

ToolOutput ToolRunner::runTool(const Context& context, const std::filesystem::path& tool,
                               const std::vector<std::string>& args) const {
  if (!processes_.lookUpExecutable(tool)) {
    return ToolOutput{
        "", Error(ErrorKind::kNotFound, formatMessage(kToolNotFound, tool.filename().string()))};
  }
  return runProcess(processes_, context, tool, args, ProcessOptions{.workingDir = workingDir_});
}

RunOperation ToolRunner::runOperation() const {
  return
      [this](const Context& context, std::string_view name, const std::vector<std::string>& args) {
        return runTool(context, tool(name), args);
      };
}

Result<std::unique_ptr<ChildProcess>> ToolRunner::startTool(const Context& context,
                                                            std::string_view name,
                                                            const std::vector<std::string>& args,
                                                            std::size_t pipeBytes) const {
  return processes_.start(context, tool(name), args,
                          ProcessOptions{.pipeBytes = pipeBytes, .workingDir = workingDir_});
}

}  // namespace orrelin
