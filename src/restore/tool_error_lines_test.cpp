/*
 * Feeds pieces of tool output to ToolErrorLines and compares the reason that comes out, then
 * follows that reason into the message of a failed run.
 */
#include "restore/tool_error_lines.h"

#include <gtest/gtest.h>

#include <vector>

namespace orrelin {
namespace {

// What one take() call receives. The order of pieces matters within a stream, where a later error
// line replaces an earlier one, but not between the two streams.
struct Piece {
  OutputStream stream;
  std::string lines;
};

constexpr OutputStream kOut = OutputStream::kOutput;
constexpr OutputStream kErr = OutputStream::kError;

TEST(ToolErrorLinesTest, TheLastErrorLineOfStandardErrorElseOfStandardOutput) {
  const struct {
    const char* name;
    std::vector<Piece> pieces;
    std::optional<std::string> reason;
  } cases[] = {
      {"none", {{kOut, "progress: 0 0.000000\n"}, {kErr, "a warning\n"}}, std::nullopt},
      {"standard error's, though standard output's came later",
       {{kErr, "ERROR: Unable to get SHSH blobs for this device\n"},
        {kOut, "Getting ApNonce in dfu mode... 9f 2c\nERROR: Unable to send TSS request\n"}},
       "Unable to get SHSH blobs for this device"},
      {"the last of several",
       {{kErr, "ERROR: first\nnot an error\nERROR: second\n"}, {kErr, "ERROR:  third  \n"}},
       "third"},
      {"standard output's when standard error has none",
       {{kOut, "ERROR: Unable to send TSS request\ndone\n"}, {kErr, "note\n"}},
       "Unable to send TSS request"},
      {"only at the start of a line",
       {{kOut, "WARNING: ERROR: inside\nxERROR: x\n"}, {kErr, "  ERROR: indented\n"}},
       std::nullopt},
      {"an empty one stands aside",
       {{kOut, "ERROR: from output\n"}, {kErr, "ERROR:\n"}},
       "from output"},
  };
  for (const auto& c : cases) {
    // A new object for each case, because a stored line stays until another replaces it and would
    // leak into the next case.
    ToolErrorLines lines;
    for (const Piece& p : c.pieces) lines.take(p.stream, p.lines);
    EXPECT_EQ(lines.reason(), c.reason) << c.name;
  }
}

TEST(ToolErrorLinesTest, FailedRunCarriesTheToolsReasonAfterTheLeadIn) {
  ToolErrorLines lines;
  const Error exited(ErrorKind::kFailed, "exit status 1");
  // Has to come before take(): once a line with words is stored, reason() is no longer empty.
  EXPECT_EQ(withToolReason(exited, lines), exited) << "no reason: the exit status alone";
  lines.take(kErr, "ERROR: Unable to discover device mode.\n");
  const Error explained = withToolReason(exited, lines);
  EXPECT_EQ(explained.text(),
            "восстановление не удалось: Unable to discover device mode. (exit status 1)");
  EXPECT_TRUE(explained.is(ErrorKind::kFailed));
  // `lines` still holds a reason at this point, so it is the ok() test in withToolReason() that
  // returns the outcome unchanged.
  EXPECT_EQ(withToolReason(Error::none(), lines), Error::none()) << "success stays success";
}

}  // namespace
}  // namespace orrelin
