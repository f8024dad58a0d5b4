#include "cli/text_width.h"

#include <gtest/gtest.h>

namespace orrelin::cli {
namespace {

TEST(DisplayWidth, CountsColumnsNotBytes) {
  const struct {
    const char* text;
    std::size_t want;
  } cases[] = {
      {"", 0},
      {"Watch6,1", 8},
      {"Модель", 6},  // 12 bytes
      {"да", 2},
      {"e\u0301", 1},       // a combining accent takes no column
      {"\u65E5\u672C", 4},  // wide CJK characters
      {"a\tb", 2},          // control characters take none
      {"\xFF"
       "ab",
       3},  // an invalid byte shows as one replacement character
      {"zero\u200Bwidth", 9},
  };
  for (const auto& c : cases) EXPECT_EQ(displayWidth(c.text), c.want) << c.text;
}

TEST(Pad, FillsToTheWidthInColumns) {
  EXPECT_EQ(padRight("да", 4), "да  ");
  EXPECT_EQ(padRight("Подпись", 3), "Подпись");
  EXPECT_EQ(padLeft("2,8 ГБ", 8), "  2,8 ГБ");
  EXPECT_EQ(padLeft("", 2), "  ");
}

TEST(FitWidth, CutsBetweenCodePointsAndMarksTheCut) {
  const struct {
    const char* text;
    std::size_t width;
    const char* want;
  } cases[] = {
      {"Apple Watch", 20, "Apple Watch"},
      {"Apple Watch", 11, "Apple Watch"},
      {"Apple Watch", 6, "Apple…"},
      {"Загрузка файловой системы", 9, "Загрузка…"},
      {"\u65E5\u672C\u8A9E", 4, "\u65E5…"},  // a wide character that does not fit is left out
      {"abc", 1, "…"},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) {
    const std::string got = fitWidth(c.text, c.width);
    EXPECT_EQ(got, c.want) << c.text << " in " << c.width;
    EXPECT_LE(displayWidth(got), c.width) << c.text;
  }
}

}  // namespace
}  // namespace orrelin::cli
