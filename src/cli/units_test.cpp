/*
 * Checks how byte counts, rates, durations and percentages are turned into what the user sees. The
 * cases sit in tables or single calls, and a table row's input is streamed into the failure
 * message so that the failing row can be told. Negative amounts, rates and times count as zero,
 * and decimals use a comma.
 */
#include "cli/units.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace orrelin::cli {
namespace {

// From КБ up, one decimal shows below 100 and none from there on, judged after rounding: 99 * 1024
// + 970 bytes is 99.947 КБ and stays "99,9".
TEST(FormatBytes, PicksTheUnitAndItsDecimals) {
  const struct {
    std::int64_t bytes;
    const char* want;
  } cases[] = {
      {-5, "0 Б"},
      {0, "0 Б"},
      {1023, "1023 Б"},
      {1024, "1,0 КБ"},
      {1536, "1,5 КБ"},
      {99 * 1024 + 970, "99,9 КБ"},
      {99 * 1024 + 1000, "100 КБ"},  // 99.98 rounds to a whole number
      {153 * 1024 * 1024, "153 МБ"},
      {1023 * 1024 + 1000, "1,0 МБ"},  // would round to 1024 КБ
      {3000000000, "2,8 ГБ"},
      {std::int64_t{5} << 40, "5,0 ТБ"},
      {std::int64_t{2000} << 40, "2000 ТБ"},  // no unit above terabytes
      {std::numeric_limits<std::int64_t>::max(), "8388608 ТБ"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatBytes(c.bytes), c.want) << c.bytes;
}

TEST(FormatRate, IsBytesPerSecond) {
  EXPECT_EQ(formatRate(12.9 * 1024 * 1024), "12,9 МБ/с");
  EXPECT_EQ(formatRate(-1), "0 Б/с");
  EXPECT_EQ(formatRate(0.5), "0 Б/с");
}

// Parts of a second round up, so 0.2 shows as 0:01; 1e12 stops at 99:59:59.
TEST(FormatDuration, MinutesAndSecondsOrHoursToo) {
  const struct {
    double seconds;
    const char* want;
  } cases[] = {
      {0, "0:00"},     {0.2, "0:01"},     {7, "0:07"},       {59.5, "1:00"}, {247, "4:07"},
      {3599, "59:59"}, {3600, "1:00:00"}, {3903, "1:05:03"}, {-3, "0:00"},   {1e12, "99:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.seconds), c.want) << c.seconds;
}

TEST(PercentOf, RoundsDownAndKnowsNoTotal) {
  const struct {
    std::int64_t done;
    std::int64_t total;
    std::optional<int> want;
  } cases[] = {
      {0, 100, 0},
      {999, 1000, 99},  // 100 % only once complete
      {1000, 1000, 100},
      {2000, 1000, 100},
      {-1, 1000, 0},
      {5, 0, std::nullopt},
      {5, -1, std::nullopt},
      {std::numeric_limits<std::int64_t>::max() / 3, std::numeric_limits<std::int64_t>::max(), 33},
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), 100},
  };
  // A third of the largest int64 times 100 does not fit in 64 bits, so that row needs a
  // calculation that avoids the overflow.
  for (const auto& c : cases) {
    EXPECT_EQ(percentOf(c.done, c.total), c.want) << c.done << " of " << c.total;
  }
}

}  // namespace
}  // namespace orrelin::cli
