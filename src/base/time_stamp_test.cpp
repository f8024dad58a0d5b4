/*
 * Checks the three stamp formats for fixed instants under time zones set for the length of a
 * scope.
 */
#include "base/time_stamp.h"

#include <gtest/gtest.h>

#include "support/time_zone.h"

namespace orrelin {
namespace {

using testing::ScopedTimeZone;

// 2024-05-01 11:03:07.900 UTC
const SystemClock::time_point kInstant =
    SystemClock::from_time_t(1714561387) + std::chrono::milliseconds(900);

TEST(TimeStampTest, Rfc3339InLocalTimeAtWholeSeconds) {
  // POSIX zone texts count west as positive, so "MSK-3" is three hours ahead of UTC. The extra 900
  // ms must be dropped, not rounded up.
  const std::pair<const char*, const char*> cases[] = {
      {"UTC0", "2024-05-01T11:03:07Z"},          {"MSK-3", "2024-05-01T14:03:07+03:00"},
      {"NST+3:30", "2024-05-01T07:33:07-03:30"}, {"XYZ-5:45", "2024-05-01T16:48:07+05:45"},
      {"ABC+12", "2024-04-30T23:03:07-12:00"},
  };
  for (const auto& [tz, want] : cases) {
    ScopedTimeZone zone(tz);
    EXPECT_EQ(rfc3339Local(kInstant), want) << tz;
  }
}

TEST(TimeStampTest, FatalPrefixAndFileNameStamp) {
  ScopedTimeZone zone("MSK-3");
  EXPECT_EQ(fatalLinePrefix(kInstant), "2024/05/01 14:03:07");
  EXPECT_EQ(fileNameStamp(kInstant), "20240501-140307");
  // This instant is 21:00 UTC on 31 December 2023, so local time has just entered the new year.
  EXPECT_EQ(fileNameStamp(SystemClock::from_time_t(1704056400)), "20240101-000000");
}

}  // namespace
}  // namespace orrelin
