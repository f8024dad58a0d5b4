// What the end-to-end harness needs from the system to run the service: start it with an
// exact environment, read its output with a time bound, wait for or force its end.
// Per platform in service_process_posix.cpp and service_process_win.cpp.
//
// Thread-safety: one ChildProcess is used by one thread at a time.
#ifndef ORRELIN_TESTS_SUPPORT_CHILD_PROCESS_H_
#define ORRELIN_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/service_process.h"

namespace orrelin::testing {

class ChildProcess {
 public:
  // Starts `exe` with `args` in the folder `cwd`, with exactly the environment `env`
  // ("NAME=value", UTF-8), standard input empty, standard output into a pipe and standard
  // error into a pipe, or appended to `errFile` when one is named. Returns nullptr (and
  // fails the test) when it cannot start.
  static std::unique_ptr<ChildProcess> start(const std::filesystem::path& exe,
                                             const std::vector<std::string>& args,
                                             const std::vector<std::string>& env,
                                             const std::filesystem::path& cwd,
                                             const std::filesystem::path& errFile);
  // Kills the process when it still runs and waits for its end.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ProcessId id() const;
  // Appends what arrives on standard output (`stream` 1) or the error pipe (2) within
  // `waitMs`; false once that stream reached its end (or has no pipe).
  bool read(int stream, std::string* into, int waitMs);
  // The exit status once the process ended (at most `timeout` later), else kills it and
  // returns -1. A status beyond 255 (a Windows exception code) is kept whole.
  int waitForExit(std::chrono::milliseconds timeout);
  // Kills the process at once (nothing of it runs afterwards) and waits for its end; false
  // when it had ended already or cannot be killed.
  bool kill();

 private:
  struct State;
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

// Puts what the platform's install holds beside the executable, other than the tools (the
// HTTPS module on POSIX; nothing on Windows, where curl is linked in).
void installPlatformFiles(const std::filesystem::path& installDir);

// The variables that place the user's folders and find the system's programs: HOME,
// XDG_CACHE_HOME and PATH on POSIX; USERPROFILE, LOCALAPPDATA, PATH, SystemRoot and
// windir on Windows.
std::map<std::string, std::string> platformEnvironment(const TestInstall& install);

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_CHILD_PROCESS_H_
