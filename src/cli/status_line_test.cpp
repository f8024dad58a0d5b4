/*
 * Compares the exact text that StatusLine sends to a fake console over a series of calls.
 */
#include "cli/status_line.h"

#include <gtest/gtest.h>

#include "support/cli_fakes.h"

namespace orrelin::cli {
namespace {

TEST(StatusLine, RedrawsInPlaceAndCoversALongerLine) {
  testing::FakeConsole console;
  StatusLine line(console);
  line.show("[=>  ]  10%");
  line.show("[==> ]  50%");
  line.show("Готово");  // shorter than what it replaces
  line.close();
  // The 50% line is 11 columns wide and "Готово" 6, so five blanks cover the rest.
  EXPECT_EQ(console.outText(),
            "\r[=>  ]  10%"
            "\r[==> ]  50%"
            "\rГотово     \rГотово"
            "\n");
}

TEST(StatusLine, PrintsLinesAboveTheLineAndDrawsItAgain) {
  testing::FakeConsole console;
  StatusLine line(console);
  line.print("before any line\n");
  line.show("шаг 1");
  line.print("a tool line\n");
  line.close();
  line.close();  // nothing shown any more: nothing written
  // "шаг 1" takes five columns, hence five blanks before the tool line.
  EXPECT_EQ(console.outText(),
            "before any line\n"
            "\rшаг 1"
            "\r     \ra tool line\nшаг 1"
            "\n");
}

}  // namespace
}  // namespace orrelin::cli
