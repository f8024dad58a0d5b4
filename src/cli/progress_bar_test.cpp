/*
 * Checks the progress strings against exact text where the layout is fixed, and by what they
 * contain where only the order of dropping matters. The width cases measure columns with
 * displayWidth, since a Cyrillic letter takes two bytes in UTF-8 but one column.
 */
#include "cli/progress_bar.h"

#include <gtest/gtest.h>

#include "cli/text_width.h"

namespace orrelin::cli {
namespace {

constexpr std::int64_t kMiB = 1024 * 1024;

// Covers fractions outside 0..1, which are clamped, and 0.99, which must not look finished: 9 of
// 10 cells are filled and the head takes the last.
TEST(Bar, FillsToTheFraction) {
  const struct {
    double fraction;
    std::size_t width;
    const char* want;
  } cases[] = {
      {0, 12, "[>         ]"}, {0.5, 12, "[=====>    ]"}, {0.99, 12, "[=========>]"},
      {1, 12, "[==========]"}, {1.5, 7, "[=====]"},       {-1, 7, "[>    ]"},
      {0.5, 0, "[>]"},  // never narrower than its brackets and one mark
  };
  for (const auto& c : cases) EXPECT_EQ(bar(c.fraction, c.width), c.want) << c.fraction;
}

// The 1536 MiB left at 12.5 MiB/s take 122.88 s, shown as 2:03. The bar is at its cap of 40
// columns, so 19 of its 38 inner cells are filled.
TEST(TransferLine, ShowsBarShareAmountsRateAndTimeLeft) {
  const TransferProgress p{1536 * kMiB, 3072 * kMiB, 12.5 * kMiB};
  const std::string line = transferLine(p, 100);
  EXPECT_EQ(line, std::string("[") + std::string(19, '=') + ">" + std::string(18, ' ') + "]" +
                      "   50%  1,5 ГБ из 3,0 ГБ  12,5 МБ/с  осталось 2:03");
  EXPECT_LT(displayWidth(line), 100u);
}

TEST(TransferLine, NeverReachesTheTerminalsWidthAndDropsTheLeastFirst) {
  const TransferProgress p{1536 * kMiB, 3072 * kMiB, 12.5 * kMiB};
  // The full text takes 48 columns and needs 2 + 12 more for the gap and the smallest bar. At
  // width 60 only 59 are usable, so the time left goes; the remaining 33 columns of text then
  // leave a bar of 24.
  const struct {
    std::size_t width;
    const char* has;     // must be in the line
    const char* hasNot;  // must not
  } cases[] = {
      {80, "осталось 2:03", ""},
      {60, "12,5 МБ/с", "осталось"},     // the time left goes first
      {45, "1,5 ГБ из 3,0 ГБ", "МБ/с"},  // then the rate
      {25, "]   50%", "ГБ"},             // then the amounts
      {10, "50%", "["},                  // then the bar
      {2, "", "%"},
  };
  for (const auto& c : cases) {
    const std::string line = transferLine(p, c.width);
    EXPECT_LT(displayWidth(line), c.width) << c.width << ": " << line;
    EXPECT_NE(line.find(c.has), std::string::npos) << c.width << ": " << line;
    // An empty string is found in every line, so the check for absence would fail on it.
    if (*c.hasNot != '\0') {
      EXPECT_EQ(line.find(c.hasNot), std::string::npos) << line;
    }
  }
}

TEST(TransferLine, WithoutTotalOrRate) {
  EXPECT_EQ(transferLine({5 * kMiB, 0, 1.0 * kMiB}, 80), "5,0 МБ  1,0 МБ/с");
  // The text takes 23 columns, so the bar gets 59 - 23 - 2 = 34, with 16 of its 32 inner cells
  // filled.
  EXPECT_EQ(transferLine({5 * kMiB, 10 * kMiB, std::nullopt}, 60),
            "[" + std::string(16, '=') + ">" + std::string(15, ' ') +
                "]   50%  5,0 МБ из 10,0 МБ");  // no rate measured yet, no time left
  EXPECT_EQ(transferLine({0, 10 * kMiB, 0.0}, 80).find("осталось"), std::string::npos)
      << "a stalled transfer has no time left to show";
}

TEST(TransferText, IsOneSentence) {
  EXPECT_EQ(transferText({1536 * kMiB, 3072 * kMiB, 12.5 * kMiB}),
            "50%: 1,5 ГБ из 3,0 ГБ, 12,5 МБ/с, осталось 2:03");
  EXPECT_EQ(transferText({3072 * kMiB, 3072 * kMiB, std::nullopt}), "100%: 3,0 ГБ из 3,0 ГБ");
  // Without a total or a rate the amount is the only piece, with no percent or colon before it.
  EXPECT_EQ(transferText({200 * kMiB, 0, std::nullopt}), "200 МБ");
}

TEST(StepLine, NamesTheStepAndFitsTheWidth) {
  const StepProgress p{"загрузка файловой системы", 0.51};
  EXPECT_EQ(stepLine(p, 80), std::string("[") + std::string(19, '=') + ">" + std::string(18, ' ') +
                                 "]   51%  загрузка файловой системы");
  const struct {
    std::size_t width;
    const char* has;
  } cases[] = {{50, "загрузка файловой системы"}, {30, "загрузка…"}, {20, "51%"}, {3, ""}};
  // At 30 the name is cut to 9 columns, ellipsis included; at 20 it is gone but a bar still fits;
  // at 3 not even the percent does.
  for (const auto& c : cases) {
    const std::string line = stepLine(p, c.width);
    EXPECT_LT(displayWidth(line), c.width) << line;
    EXPECT_NE(line.find(c.has), std::string::npos) << c.width << ": " << line;
  }
}

TEST(StepText, IsNameAndShare) {
  EXPECT_EQ(stepText({"подготовка", 1.0}), "подготовка: 100%");
  // A one-digit percent is padded with two spaces inside; none may show after the colon.
  EXPECT_EQ(stepText({"отправка", 0.05}), "отправка: 5%");
}

}  // namespace
}  // namespace orrelin::cli
