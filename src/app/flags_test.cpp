#include "app/flags.h"

#include <gtest/gtest.h>

namespace orrelin {
namespace {

using Outcome = CommandLine::Outcome;

struct FlagCase {
  std::vector<std::string> args;
  Outcome outcome;
  bool native;
  std::string complaint;  // first line of the message for kError
};

TEST(FlagsTest, Table) {
  const FlagCase cases[] = {
      {{}, Outcome::kRun, false, ""},
      {{"-native"}, Outcome::kRun, true, ""},
      {{"--native"}, Outcome::kRun, true, ""},
      {{"-native=true"}, Outcome::kRun, true, ""},
      {{"--native=1"}, Outcome::kRun, true, ""},
      {{"-native=T"}, Outcome::kRun, true, ""},
      {{"-native=false"}, Outcome::kRun, false, ""},
      {{"-native=0"}, Outcome::kRun, false, ""},
      {{"-native", "-native=false"}, Outcome::kRun, false, ""},
      {{"-native", "extra", "-bogus"}, Outcome::kRun, true, ""},
      {{"extra", "-native"}, Outcome::kRun, false, ""},
      {{"-", "-native"}, Outcome::kRun, false, ""},
      {{"--", "-bogus"}, Outcome::kRun, false, ""},
      {{"-native", "--", "-bogus"}, Outcome::kRun, true, ""},
      {{"-h"}, Outcome::kHelp, false, ""},
      {{"--help"}, Outcome::kHelp, false, ""},
      {{"-native", "-help"}, Outcome::kHelp, true, ""},
      {{"-bogus"}, Outcome::kError, false, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, Outcome::kError, false, "flag provided but not defined: -bogus"},
      {{"-Native"}, Outcome::kError, false, "flag provided but not defined: -Native"},
      {{"-native=yes"},
       Outcome::kError,
       false,
       "invalid boolean value \"yes\" for -native: parse error"},
      {{"-native="}, Outcome::kError, false, "invalid boolean value \"\" for -native: parse error"},
      {{"---native"}, Outcome::kError, false, "bad flag syntax: ---native"},
      {{"-=x"}, Outcome::kError, false, "bad flag syntax: -=x"},
  };
  for (const FlagCase& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    const CommandLine got = parseCommandLine("svc", c.args);
    EXPECT_EQ(got.outcome, c.outcome) << shown;
    if (c.outcome == Outcome::kRun) {
      EXPECT_EQ(got.native, c.native) << shown;
    } else if (c.outcome == Outcome::kError) {
      EXPECT_EQ(got.message, c.complaint + "\n" + usageText("svc")) << shown;
    } else {
      EXPECT_EQ(got.message, usageText("svc")) << shown;
    }
  }
}

TEST(FlagsTest, UsageNamesTheOptionAndItsHelp) {
  EXPECT_EQ(usageText("orrelin-service"),
            "Usage of orrelin-service:\n  -native\n    \tstart the local service for the "
            "Windows desktop app\n");
}

}  // namespace
}  // namespace orrelin
