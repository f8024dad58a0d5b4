#include "restore/line_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace orrelin {
namespace {

// Feeds `output` in pieces of `piece` bytes and returns the lines and the final error.
std::pair<std::vector<std::string>, Error> readAll(const std::string& output, std::size_t piece,
                                                   std::size_t longest = kLongestLine) {
  LineReader reader(longest);
  std::vector<std::string> lines;
  // Pieces hold whole lines, each ended by one line feed.
  auto onLine = [&lines](std::string_view text) {
    EXPECT_TRUE(text.ends_with('\n')) << text;
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      lines.emplace_back(text.substr(0, end));
      text.remove_prefix(end + 1);
    }
  };
  for (std::size_t at = 0; at < output.size(); at += piece) {
    reader.feed(std::string_view(output).substr(at, piece), onLine);
  }
  reader.finish(onLine);
  return {lines, reader.error()};
}

TEST(LineReaderTest, SplitsTheSameWayWhateverThePieces) {
  using Lines = std::vector<std::string>;
  const std::pair<std::string, Lines> cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"last without end", {"last without end"}},
      {"last with cr\r", {"last with cr"}},
      {"\n\n", {"", ""}},
      {"x\ny\r\nz\n", {"x", "y", "z"}},
      {"progress: 2 0.510000\nUploading:   0.3\n", {"progress: 2 0.510000", "Uploading:   0.3"}},
      // A carriage return on its own ends a line too.
      {"mid\rdle\n", {"mid", "dle"}},
      {"a\r\r\nb", {"a", "b"}},
      {"\r\n\r\n", {"", ""}},
      {"\r\r\n", {""}},
      // Of the redraws of one line, only the newest stays.
      {"\r[=   ]  25.0%\r[==  ]  50.0%\r[====] 100.0%\n", {"[====] 100.0%"}},
      {"Extracting\n\r[=  ]  5.0%\r[== ] 10.0%\nnext\n", {"Extracting", "[== ] 10.0%", "next"}},
      {"Sending\r[=  ]  5.0%\r[== ] 10.0%\r\n", {"Sending", "[== ] 10.0%"}},
      {"\r[=  ]  5.0%\r[== ] 10.0%\r\r\n", {"[== ] 10.0%"}},
      {"\r[=  ]  5.0%\r[== ] 10.0%", {"[== ] 10.0%"}},  // cut off: the newest counts
      {"\r[=  ]  5.0%\r[== ] 10.0%\r", {"[== ] 10.0%"}},
      {"\r\r\r", {}},
  };
  for (const auto& [output, want] : cases) {
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}}) {
      const auto [lines, error] = readAll(output, piece);
      EXPECT_EQ(lines, want) << output << " in pieces of " << piece;
      EXPECT_TRUE(error.ok());
    }
  }
}

TEST(LineReaderTest, ShowsTheRedrawThatIsNotHandedOnYet) {
  LineReader reader;
  std::string handed;
  const auto take = [&handed](std::string_view text) { handed.append(text); };
  reader.feed("Extracting filesystem\n\r[=    ]  20.0%\r[==", take);
  EXPECT_EQ(handed, "Extracting filesystem\n");
  EXPECT_EQ(reader.redrawing(), "[=    ]  20.0%");
  reader.feed("   ]  40.0%\r", take);
  EXPECT_EQ(reader.redrawing(), "[=    ]  20.0%") << "a carriage return that may begin \\r\\n";
  reader.feed("[===  ]  60.0%\r", take);
  EXPECT_EQ(reader.redrawing(), "[==   ]  40.0%");
  reader.feed("\nDONE\n", take);
  EXPECT_EQ(reader.redrawing(), "");
  EXPECT_EQ(handed, "Extracting filesystem\n[===  ]  60.0%\nDONE\n");
}

TEST(LineReaderTest, LongestLine) {
  // With a limit of 8 bytes a line may hold 7 bytes and its line feed.
  auto [lines, error] = readAll("1234567\nnext\n", 3, 8);
  EXPECT_EQ(lines, (std::vector<std::string>{"1234567", "next"}));
  EXPECT_TRUE(error.ok());

  for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{100}}) {
    std::tie(lines, error) = readAll("ok\n12345678\nafter\nmore", piece, 8);
    EXPECT_EQ(lines, std::vector<std::string>{"ok"}) << piece;
    EXPECT_EQ(error.text(), kLineTooLong) << piece;
  }

  // A redraw is a line of its own: redraws of a bar never add up to a long line.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{100}}) {
    std::tie(lines, error) = readAll("\r123456\r123456\r123456\n1234567\r", piece, 8);
    EXPECT_EQ(lines, (std::vector<std::string>{"123456", "1234567"})) << piece;
    EXPECT_TRUE(error.ok()) << piece;
    std::tie(lines, error) = readAll("ok\n\r1234\r12345678\rafter\n", piece, 8);
    EXPECT_EQ(lines, std::vector<std::string>{"ok"}) << piece;
    EXPECT_EQ(error.text(), kLineTooLong) << piece;
  }

  // The real limit: 4 MiB.
  const std::string big(kLongestLine - 1, 'x');
  std::tie(lines, error) = readAll(big + "\n", 65536);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), kLongestLine - 1);
  EXPECT_TRUE(error.ok());
  std::tie(lines, error) = readAll(big + "xx\nafter\n", 65536);
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(error.ok());
}

}  // namespace
}  // namespace orrelin
