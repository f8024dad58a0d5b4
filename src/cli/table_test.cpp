/*
 * Checks layoutTable's output, as whole tables for alignment and missing cells, and by the first
 * cell and line widths for shrinking.
 */
#include "cli/table.h"

#include <gtest/gtest.h>

#include "cli/text_width.h"

namespace orrelin::cli {
namespace {

const std::vector<Column> kColumns = {
    {"Модель", Align::kLeft, true}, {"Тип", Align::kLeft}, {"Размер", Align::kRight}};

// "Часы" is 8 bytes in UTF-8 but 4 columns wide, so it needs 23 blanks to fill 27; padding by
// bytes would shift the columns after it.
TEST(LayoutTable, LinesUpCyrillicAndAsciiByColumns) {
  const std::string got = layoutTable(
      kColumns,
      {{"Apple Watch Series 6 (40mm)", "Watch6,1", "2,8 ГБ"}, {"Часы", "Watch7,1", "312 МБ"}});
  EXPECT_EQ(got,
            "Модель                       Тип       Размер\n"
            "Apple Watch Series 6 (40mm)  Watch6,1  2,8 ГБ\n"
            "Часы                         Watch7,1  312 МБ\n");
}

// The first row has no second cell, so only padding would follow "x", and that is trimmed.
TEST(LayoutTable, MissingCellsAreEmptyAndNoLineEndsInBlanks) {
  const std::string got = layoutTable({{"A"}, {"Тип"}}, {{"x"}, {"yy", "z", "dropped"}});
  EXPECT_EQ(got,
            "A   Тип\n"
            "x\n"
            "yy  z\n");
}

TEST(LayoutTable, TheShrinkingColumnGivesWayToTheWidth) {
  const std::vector<std::vector<std::string>> rows = {
      {"Apple Watch Series 6 (40mm)", "Watch6,1", "2,8 ГБ"}};
  const struct {
    std::size_t maxWidth;
    const char* firstCell;
  } cases[] = {
      {0, "Apple Watch Series 6 (40mm)"},   // no limit
      {80, "Apple Watch Series 6 (40mm)"},  // fits
      {40, "Apple Watch Series 6 …"},
      {10, "Apple…"},  // not below the title's width; the table stays wider
  };
  for (const auto& c : cases) {
    const std::string got = layoutTable(kColumns, rows, c.maxWidth);
    // The row starts after the header's line feed.
    const std::string row = got.substr(got.find('\n') + 1);
    EXPECT_TRUE(row.starts_with(c.firstCell)) << c.maxWidth << ":\n" << got;
    // At a limit of 10 the title's width stops the shrinking and the lines stay too wide, so line
    // widths are checked only from 40 up.
    if (c.maxWidth >= 40) {
      for (std::size_t start = 0; start < got.size();) {
        const std::size_t end = got.find('\n', start);
        EXPECT_LE(displayWidth(got.substr(start, end - start)), c.maxWidth ? c.maxWidth : 999);
        start = end + 1;
      }
    }
  }
}

}  // namespace
}  // namespace orrelin::cli
