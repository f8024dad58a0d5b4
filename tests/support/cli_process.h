// Runs the real front-end, `orrelin`, for end-to-end tests: copied into a test's install
// folder beside the service (so that it starts that service, with the fake tools in its bin/),
// with the install's environment, which the service it starts inherits.
#ifndef ORRELIN_TESTS_SUPPORT_CLI_PROCESS_H_
#define ORRELIN_TESTS_SUPPORT_CLI_PROCESS_H_

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/service_process.h"

namespace orrelin::testing {

// Copies the front-end beside the install's service (once) and returns its path.
std::filesystem::path installCli(const TestInstall& install);

struct CliResult {
  int status = -1;  // the exit status, or -1 when it did not end in time
  std::string out;
  std::string err;
};

// Runs `orrelin args...` to its end, standard input empty.
CliResult runCli(const TestInstall& install, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {},
                 std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The arguments that attach the front-end to `service` instead of starting its own: its
// address, and its token in a file of the install's that only the user may read.
std::vector<std::string> attachedTo(const TestInstall& install, const ServiceProcess& service,
                                    std::vector<std::string> args);

// A running front-end whose output is read as it comes.
class CliProcess {
 public:
  CliProcess(const TestInstall& install, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {});

  ProcessId pid() const { return child_->id(); }
  // Reads standard output until it holds `text` (false when the output ended or `bound`
  // passed first, a safety net only).
  bool waitForOutput(const std::string& text,
                     std::chrono::milliseconds bound = std::chrono::seconds(30));
  // Reads both streams to their end and returns the exit status.
  CliResult finish(std::chrono::milliseconds bound = std::chrono::seconds(60));
  const std::string& out() const { return out_; }

 private:
  std::unique_ptr<ChildProcess> child_;
  std::string out_;
  std::string err_;
};

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_CLI_PROCESS_H_
