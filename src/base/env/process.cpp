/*
 * Runs a child to its end through the launcher, collecting its joined output and the first error
 * met in starting, reading or waiting.
 */
#include "base/env/process.h"

namespace orrelin {

ProcessOutput runProcess(ProcessLauncher& launcher, const Context& context,
                         const std::filesystem::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  ProcessOutput out;
  ProcessOptions joined = options;
  joined.separateErrorStream = false;
  Result<std::unique_ptr<ChildProcess>> child = launcher.start(context, program, args, joined);
  if (!child.ok()) {
    out.error = child.error();
    return out;
  }
  char buffer[16 * 1024];
  for (;;) {
    Result<std::size_t> n = child.value()->read(buffer, sizeof buffer);
    if (!n.ok()) {
      out.error = n.error();
      break;
    }
    if (n.value() == 0) break;
    out.output.append(buffer, n.value());
  }
  // Called after a failed read too, so the child is still waited for; its exit error is kept only
  // when reading succeeded.
  Error waited = child.value()->wait();
  if (out.error.ok()) out.error = std::move(waited);
  return out;
}

}  // namespace orrelin
