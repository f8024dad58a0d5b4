/*
 * Finds real device tools by running the link script into a folder of its own and reading its
 * report, then swaps single tools into the install's bin/. The script's folder must be filled
 * before a swap, because the swap copies the link found there.
 */
#include "support/real_tools.h"

#include <cstdlib>
#include <sstream>

#include "support/child_process.h"

namespace orrelin::testing {
namespace {

std::filesystem::path realToolsDir(const TestInstall& install) {
  return install.root() / "real-tools";
}

// Where the script looks, and nothing else of the test's environment.
std::vector<std::string> scriptEnvironment() {
  std::vector<std::string> env;
  for (const char* name : {"PATH", "ORRELIN_DEVICE_TOOLS"}) {
    // An unset variable is left out rather than passed on as empty.
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// Both pieces must stand on the same line, so one tool's "new enough" can't vouch for another. An
// empty `part` matches any line with the right start.
bool hasLine(const std::string& text, const std::string& start, const std::string& part) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with(start) && line.find(part) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string findRealTools(const TestInstall& install) {
  std::unique_ptr<ChildProcess> script =
      ChildProcess::start("/bin/bash", {ORRELIN_LINK_TOOLS_SCRIPT, realToolsDir(install).string()},
                          scriptEnvironment(), install.root(), {});
  if (script == nullptr) return "scripts/link-device-tools could not be started";
  std::string out;
  std::string err;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool outOpen = true;
  bool errOpen = true;
  // The two streams are read in turn, so the script can't block on a full pipe while the other is
  // being waited for. The loop gives up after 60 seconds even if a stream is still open.
  while ((outOpen || errOpen) && std::chrono::steady_clock::now() < until) {
    if (outOpen) outOpen = script->read(1, &out, 100);
    if (errOpen) errOpen = script->read(2, &err, 100);
  }
  const int status = script->waitForExit(std::chrono::seconds(10));
  if (status != 0) {
    return "scripts/link-device-tools failed (" + std::to_string(status) + "): " + err;
  }
  // Only the two restore tools need the version remark; for the other two, being linked is enough.
  const bool usable = hasLine(out, "irecovery: linked", "; new enough") &&
                      hasLine(out, "idevicerestore: linked", "; new enough") &&
                      hasLine(out, "idevice_id: linked", "") &&
                      hasLine(out, "ideviceinfo: linked", "");
  if (!usable) {
    return "no libimobiledevice tools new enough for a watch restore "
           "(scripts/install-device-tools installs them); scripts/link-device-tools says:\n" +
           out;
  }
  return "";
}

void useRealTool(const TestInstall& install, const std::string& name) {
  // create_symlink fails when the name exists, so the fake tool goes first.
  std::filesystem::remove(install.tool(name));
  // Copies the target of the script's link, so bin/ points where that link points and not at the
  // link itself.
  std::filesystem::create_symlink(std::filesystem::read_symlink(realToolsDir(install) / name),
                                  install.tool(name));
}

}  // namespace orrelin::testing
