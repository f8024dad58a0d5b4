// The real libimobiledevice tools in a test install, chosen as a user's install chooses
// them: by scripts/link-device-tools, which takes the private prefix of
// scripts/install-device-tools first ($ORRELIN_DEVICE_TOOLS, else
// /opt/orrelin-device-tools) and the tools on PATH after it. POSIX only.
#ifndef ORRELIN_TESTS_SUPPORT_REAL_TOOLS_H_
#define ORRELIN_TESTS_SUPPORT_REAL_TOOLS_H_

#include <string>

#include "support/service_process.h"

namespace orrelin::testing {

// Links the four tools into a folder of the install (not its bin/). Returns "" when all
// four are there and irecovery and idevicerestore are new enough for a watch restore;
// otherwise why not, in the script's own words, for the test to skip with.
std::string findRealTools(const TestInstall& install);

// After findRealTools succeeded: puts the real tool `name` into the install's bin/ in place
// of the fake one (a link, as the script makes it: the tools find their libraries beside
// their real path). A running service takes it on its next run of that tool.
void useRealTool(const TestInstall& install, const std::string& name);

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_REAL_TOOLS_H_
