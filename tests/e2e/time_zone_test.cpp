// The service's time stamps follow the time zone the system is in, whatever TZ the service
// inherited: a Windows build must not read the variable itself (its C runtime reads an IANA
// name such as "Europe/Moscow" as UTC). On Linux TZ is how the system sets a process's zone.
// Under Wine the system's zone is the one that TZ names on the Linux side of the test run,
// which the Windows build's tests set to one that is neither UTC nor Moscow.
#include "support/time_zone.h"
#include "e2e/download_fixture.h"

namespace orrelin::testing {
namespace {

// A job is the cheapest thing that carries the service's time stamps.
class TimeZoneTest : public DownloadTest {};

TEST_F(TimeZoneTest, TimeStampsFollowTheSystemsTimeZone) {
  server.answer(kFilePath, ScriptedAnswer{.body = body});
  std::map<std::string, std::string> moscow = env();
  moscow["TZ"] = "Europe/Moscow";  // +03:00 all year
  ServiceProcess inMoscow(install, {"-native"}, moscow);
  ASSERT_TRUE(inMoscow.started());
  const boost::json::object record = downloadOn(inMoscow);
  EXPECT_EQ(textOf(record, "state"), "completed") << textOf(record, "message");
  const std::string offset = inheritedZoneOffsetNow("Europe/Moscow");
  for (const char* key : {"startedAt", "finishedAt"}) {
    EXPECT_TRUE(textOf(record, key).ends_with(offset))
        << key << ": " << textOf(record, key) << ", not in " << offset;
  }
}

}  // namespace
}  // namespace orrelin::testing
