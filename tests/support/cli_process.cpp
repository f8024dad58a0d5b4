/*
 * Starts the front-end in a test's install folder and gathers its two output streams. Both
 * waitForOutput and finish add to the same buffers, so the final result also holds what was read
 * earlier. Each of them drains both pipes, since a full one would block the front-end.
 */
#include "support/cli_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "base/utf8_path.h"
#include "support/private_file.h"

namespace orrelin::testing {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::filesystem::path installCli(const TestInstall& install) {
  const std::filesystem::path cli =
      install.exe().parent_path() / (std::string("orrelin") + executableSuffix());
  // The copy is made once per install; later runs reuse it.
  if (!std::filesystem::exists(cli)) {
    std::filesystem::copy_file(ORRELIN_CLI_BINARY, cli);
    std::filesystem::permissions(cli, std::filesystem::perms::owner_all);
  }
  return cli;
}

std::vector<std::string> attachedTo(const TestInstall& install, const ServiceProcess& service,
                                    std::vector<std::string> args) {
  const std::filesystem::path tokenFile = install.root() / "service.token";
  writePrivateFile(tokenFile, service.token() + "\n");
  // The attaching options go in front, so the caller's own words keep their order after them.
  args.insert(args.begin(),
              {"--service-url", service.baseUrl(), "--token-file", utf8Path(tokenFile)});
  return args;
}

CliResult runCli(const TestInstall& install, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, std::chrono::milliseconds timeout) {
  CliProcess cli(install, args, env);
  return cli.finish(timeout);
}

CliProcess::CliProcess(const TestInstall& install, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env) {
  child_ =
      ChildProcess::start(installCli(install), args, install.environment(env), install.root(), {});
  if (child_ == nullptr) throw std::runtime_error("orrelin did not start");
}

bool CliProcess::waitForOutput(const std::string& text, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while (out_.find(text) == std::string::npos) {
    // Reads in steps of at most 20 ms so that the deadline is checked often. The text is looked
    // for once more on the way out, because the last read may have brought it.
    if (Clock::now() >= deadline || !child_->read(1, &out_, 20)) {
      return out_.find(text) != std::string::npos;
    }
    // Standard error is read too, so that a chatty front-end never blocks on it.
    child_->read(2, &err_, 0);
  }
  return true;
}

CliResult CliProcess::finish(std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  bool outOpen = true;
  bool errOpen = true;
  // A stream that has ended is not read again. The loop also stops at the deadline, and the result
  // then holds the output so far.
  while ((outOpen || errOpen) && Clock::now() < deadline) {
    if (outOpen) outOpen = child_->read(1, &out_, 10);
    if (errOpen) errOpen = child_->read(2, &err_, 10);
  }
  // Clamped to zero once the deadline has passed; a process still running then is killed and
  // reported as -1.
  const auto left =
      std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
               std::chrono::milliseconds(0));
  CliResult result;
  result.status = child_->waitForExit(left);
  result.out = out_;
  result.err = err_;
  return result;
}

}  // namespace orrelin::testing
