// A simulated watch for the real device tools in end-to-end tests: the library of
// tests/support/simulated_watch/ (libusb-1.0's name and ABI), taken by every tool of a
// service started with environment() in place of the real libusb, shows the watch that
// show() describes. Nothing touches a real USB device. POSIX only (LD_LIBRARY_PATH).
//
// Thread-safety: one test thread uses it.
#ifndef ORRELIN_TESTS_SUPPORT_SIMULATED_WATCH_H_
#define ORRELIN_TESTS_SUPPORT_SIMULATED_WATCH_H_

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/simulated_watch_settings.h"

namespace orrelin::testing {

class SimulatedWatch {
 public:
  // Keeps its settings and its call log in `dir`; shows nothing until show().
  explicit SimulatedWatch(std::filesystem::path dir);

  // The watch that the next tool run sees (its call log is the one of this object).
  void show(WatchSettings settings) const;
  // No watch for the next tool run.
  void unplug() const;

  // What a service's environment needs so that its tools see the watch.
  std::map<std::string, std::string> environment() const;
  // The library's calls so far, in order, without the process id in front.
  std::vector<std::string> calls() const;

 private:
  std::filesystem::path settingsFile() const { return dir_ / "watch.settings"; }
  std::filesystem::path callLog() const { return dir_ / "watch-calls.log"; }

  const std::filesystem::path dir_;
};

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_SIMULATED_WATCH_H_
