/*
 * Passes the simulated watch's settings to tool processes through a file that can be replaced or
 * removed between runs, and reads back the calls logged beside it.
 */
#include <sstream>

#include "support/simulated_watch.h"
#include "support/temp_dir.h"

namespace orrelin::testing {

SimulatedWatch::SimulatedWatch(std::filesystem::path dir) : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_);
}

void SimulatedWatch::show(WatchSettings settings) const {
  settings.callLog = callLog().string();
  // Written aside and renamed, so a tool never reads half of it.
  const std::filesystem::path aside = dir_ / "watch.settings.tmp";
  writeFileText(aside, formatWatchSettings(settings));
  // Both names lie in dir_, hence on one filesystem, which rename needs to replace the old file in
  // one step.
  std::filesystem::rename(aside, settingsFile());
}

// Removing a file that is already gone is no error, so this may be called twice.
void SimulatedWatch::unplug() const { std::filesystem::remove(settingsFile()); }

std::map<std::string, std::string> SimulatedWatch::environment() const {
  return {{"LD_LIBRARY_PATH", ORRELIN_SIMULATED_WATCH_LIBRARY_DIR},
          {kSimulatedWatchVariable, settingsFile().string()}};
}

std::vector<std::string> SimulatedWatch::calls() const {
  std::vector<std::string> out;
  if (!std::filesystem::exists(callLog())) return out;
  std::istringstream lines(readFileText(callLog()));
  std::string line;
  while (std::getline(lines, line)) {
    // Drops the first word: "7 open x" becomes "open x", and a line without a blank stays whole.
    const std::size_t blank = line.find(' ');
    out.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
  }
  return out;
}

}  // namespace orrelin::testing
