// Running the device tools of the bin directory.
#ifndef ORRELIN_DEVICE_TOOL_RUNNER_H_
#define ORRELIN_DEVICE_TOOL_RUNNER_H_

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/process.h"

namespace orrelin {

inline constexpr const char* kToolNotFound = "инструмент %s не найден";

// The tool's combined standard output and standard error, and how the run failed, if it did.
using ToolOutput = ProcessOutput;

// A tool run as detection sees it: (context, bare tool name, arguments) -> output and error.
using RunOperation =
    std::function<ToolOutput(const Context&, std::string_view, const std::vector<std::string>&)>;

// The path of a tool: `bin` joined with the name and the platform's executable suffix.
std::filesystem::path toolPath(const std::filesystem::path& bin, std::string_view name);

// Runs a tool to completion under `context`. A tool file that the look-up does not find
// starts nothing and fails with "инструмент <file name> не найден" and empty output.
ToolOutput runTool(const Context& context, const std::filesystem::path& tool,
                   const std::vector<std::string>& args);

}  // namespace orrelin

#endif  // ORRELIN_DEVICE_TOOL_RUNNER_H_
