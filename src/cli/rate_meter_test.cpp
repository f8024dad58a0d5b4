/*
 * Feeds the meter made-up points in time, so that each expected rate follows from the samples
 * alone and no test has to wait.
 */
#include "cli/rate_meter.h"

#include <gtest/gtest.h>

namespace orrelin::cli {
namespace {

using std::chrono::milliseconds;

TEST(RateMeter, MeasuresOverTheLastSeconds) {
  const SteadyClock::time_point t0{};
  RateMeter m;
  EXPECT_EQ(m.bytesPerSecond(), std::nullopt);
  m.add(t0, 0);
  EXPECT_EQ(m.bytesPerSecond(), std::nullopt);
  m.add(t0 + milliseconds(250), 1000);
  EXPECT_EQ(m.bytesPerSecond(), std::nullopt) << "less than half a second";
  m.add(t0 + milliseconds(1000), 4000);
  EXPECT_DOUBLE_EQ(*m.bytesPerSecond(), 4000.0);
  // Ten seconds later at 1000 bytes/s: the early burst is out of the window.
  for (int s = 2; s <= 11; ++s) m.add(t0 + milliseconds(1000 * s), 4000 + 1000 * (s - 1));
  // The oldest sample kept is the one at 6 s with 9000 bytes: (14000 - 9000) / 5 s.
  EXPECT_DOUBLE_EQ(*m.bytesPerSecond(), 1000.0);
}

TEST(RateMeter, AStallBringsTheRateDown) {
  const SteadyClock::time_point t0{};
  RateMeter m;
  for (int s = 0; s <= 5; ++s) m.add(t0 + milliseconds(1000 * s), 1000 * s);
  EXPECT_DOUBLE_EQ(*m.bytesPerSecond(), 1000.0);
  // By 20 s the oldest sample kept is from 15 s, already inside the stall, so no bytes were
  // gained.
  for (int s = 6; s <= 20; ++s) m.add(t0 + milliseconds(1000 * s), 5000);
  EXPECT_DOUBLE_EQ(*m.bytesPerSecond(), 0.0);
}

TEST(RateMeter, AFallingCountStartsAfresh) {
  const SteadyClock::time_point t0{};
  RateMeter m;
  m.add(t0, 0);
  m.add(t0 + milliseconds(1000), 9000);
  // 100 is below 9000, so the earlier samples are dropped, and a single one gives no rate.
  m.add(t0 + milliseconds(1100), 100);
  EXPECT_EQ(m.bytesPerSecond(), std::nullopt);
}

}  // namespace
}  // namespace orrelin::cli
