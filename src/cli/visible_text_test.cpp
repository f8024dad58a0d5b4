/*
 * Checks visible() on fixed inputs, then over whole ranges of characters and bytes, and last on a
 * JSON document. onlyPrintable() is the shared test for output that still holds a control
 * character; it looks at raw bytes and does not use the decoder that visible() relies on. The
 * table gives the exact text expected in each form, while the range tests check only that
 * property.
 */
#include "cli/visible_text.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace orrelin::cli {
namespace {

// True when `text` holds nothing a terminal acts on but the tab and the line feed.
bool onlyPrintable(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In UTF-8 a byte from 0x80 to 0x9F may be part of a letter: "Л" is D0 9B. It spells a C1
    // control only after the lead byte C2, so the two are tested as a pair.
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) return false;
    // U+0080-U+009F in UTF-8: C2 80 .. C2 9F.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      return false;
    }
  }
  return true;
}

TEST(Visible, EachKindOfControlCharacterInEachForm) {
  const struct {
    const char* name;
    std::string text;
    std::string line;   // TextForm::kLine
    std::string lines;  // TextForm::kLines
    std::string json;   // TextForm::kJson
  } cases[] = {
      {"plain text, Cyrillic and wide characters stay", "Apple Watch · Часы 表",
       "Apple Watch · Часы 表", "Apple Watch · Часы 表", "Apple Watch · Часы 表"},
      {"tab stays", "a\tb", "a\tb", "a\tb", "a\tb"},
      {"a colour (CSI)", "\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m", "\\x1b[31mred\\x1b[0m",
       "\\u001b[31mred\\u001b[0m"},
      {"the clipboard (OSC 52) ended by BEL", "\x1b]52;c;ZXZpbA==\x07", "\\x1b]52;c;ZXZpbA==\\x07",
       "\\x1b]52;c;ZXZpbA==\\x07", "\\u001b]52;c;ZXZpbA==\\u0007"},
      {"a link (OSC 8) ended by ST", "\x1b]8;;http://x\x1b\\a\x1b]8;;\x1b\\",
       "\\x1b]8;;http://x\\x1b\\a\\x1b]8;;\\x1b\\", "\\x1b]8;;http://x\\x1b\\a\\x1b]8;;\\x1b\\",
       "\\u001b]8;;http://x\\u001b\\a\\u001b]8;;\\u001b\\"},
      {"C1 CSI and OSC (U+009B, U+009D)", "a\u009b2Jb\u009d0;t\u009c",
       "a\\u009b2Jb\\u009d0;t\\u009c", "a\\u009b2Jb\\u009d0;t\\u009c",
       "a\\u009b2Jb\\u009d0;t\\u009c"},
      {"the ends of C1", "\u0080\u009f\u00a0", "\\u0080\\u009f\u00a0", "\\u0080\\u009f\u00a0",
       "\\u0080\\u009f\u00a0"},
      {"DEL and NUL", std::string("a\x7f") + '\0' + "b", "a\\x7f\\x00b", "a\\x7f\\x00b",
       "a\\u007f\\u0000b"},
      {"a carriage-return overwrite", "ok\rFAKE", "ok\\x0dFAKE", "ok\\x0dFAKE", "ok\\u000dFAKE"},
      {"line ends", "one\r\ntwo\n", "one\\x0d\\x0atwo\\x0a", "one\ntwo\n", "one\\u000d\ntwo\n"},
      {"a lone CR at the end", "end\r", "end\\x0d", "end\\x0d", "end\\u000d"},
      {"a stray byte and a cut sequence",
       "\x9b"
       "2J \xd0",
       "\uFFFD2J \uFFFD", "\uFFFD2J \uFFFD", "\\ufffd2J \\ufffd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(visible(c.text, TextForm::kLine), c.line);
    EXPECT_EQ(visible(c.text, TextForm::kLines), c.lines);
    EXPECT_EQ(visible(c.text, TextForm::kJson), c.json);
    EXPECT_TRUE(onlyPrintable(visible(c.text, TextForm::kLine)));
    // onlyPrintable() lets line feeds through, so the one-line form needs this check of its own.
    EXPECT_EQ(visible(c.text, TextForm::kLine).find('\n'), std::string::npos);
  }
}

TEST(Visible, EveryCodePointBelowU00A0AndEveryByte) {
  for (char32_t c = 0; c < 0xA0; ++c) {
    std::string text;
    if (c < 0x80) {
      text.push_back(static_cast<char>(c));
    } else {
      // Builds the two-byte UTF-8 form: U+009B gives C0 | 2 = C2 and 80 | 1B = 9B.
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
    for (const TextForm form : {TextForm::kLine, TextForm::kLines, TextForm::kJson}) {
      EXPECT_TRUE(onlyPrintable(visible(text, form))) << static_cast<unsigned>(c);
    }
  }
  // A lone byte from 0x80 up is not a complete UTF-8 character, so each one takes the path for
  // invalid input.
  for (int b = 0x80; b < 0x100; ++b) {
    const std::string text(1, static_cast<char>(b));
    EXPECT_TRUE(onlyPrintable(visible(text))) << b;
  }
}

TEST(Visible, AJsonDocumentStaysTheSameDocument) {
  // A document as a service that does not escape C1 or DEL might write it.
  const std::string doc =
      "{\"name\":\"Watch\u009b31m\x7f\",\"list\":[1,\"\\u001b]52;c;x\\u0007\"]}\n";
  const std::string shown = visible(doc, TextForm::kJson);
  EXPECT_TRUE(onlyPrintable(shown)) << shown;
  EXPECT_EQ(boost::json::parse(shown), boost::json::parse(doc));
  EXPECT_TRUE(shown.ends_with("]}\n"));
}

}  // namespace
}  // namespace orrelin::cli
