#include "device/tool_runner.h"

#include "base/paths.h"
#include "base/text.h"
#include "service/app.h"

namespace orrelin {

std::filesystem::path toolPath(const std::filesystem::path& bin, std::string_view name) {
  return bin / (std::string(name) + executableSuffix());
}

ToolOutput runTool(const Context& context, const std::filesystem::path& tool,
                   const std::vector<std::string>& args) {
  if (!lookUpExecutable(tool)) {
    return ToolOutput{"", Error(formatMessage(kToolNotFound, tool.filename().string()))};
  }
  return runProcess(context, tool, args);
}

std::filesystem::path App::tool(std::string_view name) const { return toolPath(bin, name); }

}  // namespace orrelin
