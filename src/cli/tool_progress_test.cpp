/*
 * Pins down which lines count as progress and how they are named. The accepted and the refused
 * lines are kept in separate tests, and several refused ones differ from a valid line by a single
 * character.
 */
#include "cli/tool_progress.h"

#include <gtest/gtest.h>

namespace orrelin::cli {
namespace {

// Each case also checks the field that its kind of line does not set: the label stays empty for a
// step, and the step stays -1 for a label.
TEST(ParseToolProgress, ReadsStepAndLabelledLines) {
  const struct {
    const char* line;
    int step;
    const char* label;
    double fraction;
  } cases[] = {
      {"progress: 0 0.000000", 0, "", 0.0},
      {"progress: 2 0.510000", 2, "", 0.51},
      {"progress: 7 1.000000", 7, "", 1.0},
      {"progress: 12 0.5", 12, "", 0.5},
      {"progress: 3 1.700000", 3, "", 1.0},  // clamped
      {"Uploading:   0.3", -1, "Uploading", 0.3},
      {"Uploading:   1.0", -1, "Uploading", 1.0},
      {"Cryptex1,SystemOS:   0.7", -1, "Cryptex1,SystemOS", 0.7},
      {"A label: with colons:   0.2", -1, "A label: with colons", 0.2},
  };
  for (const auto& c : cases) {
    const std::optional<ToolProgress> p = parseToolProgress(c.line);
    // Stops the test before an empty optional would be dereferenced.
    ASSERT_TRUE(p.has_value()) << c.line;
    EXPECT_EQ(p->step, c.step) << c.line;
    EXPECT_EQ(p->label, c.label) << c.line;
    EXPECT_DOUBLE_EQ(p->fraction, c.fraction) << c.line;
  }
}

// Covers missing parts, a sign, trailing text, a fraction without its leading digit, doubled
// blanks, an empty label, and values of the wrong width or with two decimals. "Uploading: 100.0"
// has the right width but too many digits.
TEST(ParseToolProgress, OrdinaryOutputIsNoProgress) {
  for (const char* line : {
           "",
           "DONE",
           "progress:",
           "progress: 2",
           "progress: x 0.5",
           "progress: -1 0.5",
           "progress: 2 0.5 more",
           "progress: 2 .5",
           "progress:  2 0.5",
           "IPSW Product Version: 10.6",
           "IPSW Product Version: 1.0",  // one blank: not the five-column value
           "Device Product Version: N/A",
           "BoardID: 8",
           "ProductionMode: true",
           "Uploading: 100.0",
           ":   0.3",
           "Extracting:      ",
           "Uploading:  0.35",
       }) {
    EXPECT_FALSE(parseToolProgress(line).has_value()) << line;
  }
}

// Step 7 is the last in the table and 8 the first beyond it, so the pair guards the bound. The
// last case has a label that is not in the table.
TEST(ProgressName, NamesStepsAndKnownLabels) {
  EXPECT_EQ(progressName({0, "", 0}), "поиск устройства");
  EXPECT_EQ(progressName({2, "", 0}), "загрузка файловой системы");
  EXPECT_EQ(progressName({7, "", 0}), "загрузка образов");
  EXPECT_EQ(progressName({8, "", 0}), "шаг 8");
  EXPECT_EQ(progressName({-1, "Uploading", 0}), "отправка");
  EXPECT_EQ(progressName({-1, "Extracting", 0}), "распаковка");
  EXPECT_EQ(progressName({-1, "Cryptex1,SystemOS", 0}), "Cryptex1,SystemOS");
}

}  // namespace
}  // namespace orrelin::cli
