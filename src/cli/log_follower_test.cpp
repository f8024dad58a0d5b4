/*
 * Feeds LogFollower successive tails as literal texts and checks the lines each look hands out.
 * Small limits of 6, 8 and 10 bytes make a tail full after a few short lines; a limit of 100 keeps
 * it from filling up.
 */
#include "cli/log_follower.h"

#include <gtest/gtest.h>

namespace orrelin::cli {
namespace {

using Lines = std::vector<std::string>;

// In "aaaa" against "aaab" the match has to fall back instead of starting over: the fourth "a"
// does not fit "b", yet the last three still match.
TEST(OverlapLength, LongestEndOfOneThatStartsTheOther) {
  const struct {
    const char* a;
    const char* b;
    std::size_t want;
  } cases[] = {
      {"", "abc", 0},         {"abc", "", 0},      {"abc", "abc", 3},   {"xabc", "abcd", 3},
      {"abc", "xabc", 0},     {"aaaa", "aaab", 3}, {"abab", "abab", 4}, {"ababa", "abax", 3},
      {"abcab", "abcabd", 5}, {"a", "b", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(overlapLength(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(LogFollower, HandsOutEachLineOnceWhileTheTailGrows) {
  LogFollower f(100);
  EXPECT_EQ(f.update(""), Lines{});
  EXPECT_EQ(f.update("one\ntw"), Lines{"one"});
  EXPECT_EQ(f.update("one\ntwo\n"), Lines{"two"});
  EXPECT_EQ(f.update("one\ntwo\n"), Lines{});
  EXPECT_EQ(f.update("one\ntwo\n\nthree\n"), (Lines{"", "three"}));
}

TEST(LogFollower, FollowsAFullTailAsItMoves) {
  LogFollower f(10);
  EXPECT_EQ(f.update("aa\nbb\n"), (Lines{"aa", "bb"}));
  // The output so far is "aa\nbb\ncc\ndd\n"; the tail keeps its last 10 bytes.
  EXPECT_EQ(f.update("\nbb\ncc\ndd\n"), (Lines{"cc", "dd"}));
  // The overlap is now "\ndd\n", so the lines start at "ee".
  EXPECT_EQ(f.update("\ndd\nee\nff\n"), (Lines{"ee", "ff"}));
}

TEST(LogFollower, TellsWhenLinesWentByUnseen) {
  LogFollower f(8);
  EXPECT_EQ(f.update("aa\nbb\n"), (Lines{"aa", "bb"}));
  // These 8 bytes fill the limit and share nothing with the earlier text, so "x" is dropped as a
  // possibly cut line.
  EXPECT_EQ(f.update("x\nyy\nzz\n"), (Lines{std::string(kMissedLines), "yy", "zz"}))
      << "nothing of the earlier tail is left: its first line may be cut";
}

TEST(LogFollower, AFirstLookAtAFullTailSkipsItsCutLine) {
  LogFollower f(8);
  EXPECT_EQ(f.update("ld\nnew\n\n"), (Lines{"new", ""}));
}

TEST(LogFollower, AnotherJobsLogStartsAfresh) {
  LogFollower f(100);
  EXPECT_EQ(f.update("first job\nhalf"), Lines{"first job"});
  // Shorter than the limit and no continuation, so the pending "half" is discarded, not put in
  // front of "second".
  EXPECT_EQ(f.update("second\n"), Lines{"second"});
}

TEST(LogFollower, RepeatedOutputAcrossTheCutIsTakenAsSeen) {
  LogFollower f(6);
  EXPECT_EQ(f.update("x\nx\n"), (Lines{"x", "x"}));
  EXPECT_EQ(f.update("x\nx\nx\n"), Lines{"x"});
  EXPECT_EQ(f.update("x\nx\nx\n"), Lines{}) << "one more x came: the documented limit";
  EXPECT_EQ(f.update("x\nx\ny\n"), Lines{"y"});
}

}  // namespace
}  // namespace orrelin::cli
