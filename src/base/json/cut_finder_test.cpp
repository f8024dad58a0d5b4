/*
 * Feeds texts to CutFinder, whole or in pieces, and compares the first and last cut reported for
 * each piece with places worked out by hand. The pieces of a row go in order through one finder,
 * because the string state, a pending escape and the clean run's length carry over from one scan()
 * to the next. An expected place counts bytes from the start of its own piece, not of the text.
 */
#include "base/json/cut_finder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orrelin::json {
namespace {

// Some rows use plain numbers (64, 101, 52) worked out for a run of 48, so a new kCleanRun means
// working those out again.
constexpr std::size_t kRun = CutFinder::kCleanRun;
using Cut = std::optional<std::size_t>;

TEST(CutFinderTest, CutsOnlyAfterALongRunInsideAString) {
  const std::string a(kRun, 'a');
  // In the row of 100 letters the opening quote is byte 1, so the first chunk leaves 30 clean
  // bytes. The second chunk passes 48, which gives the first cut at 64, and the tail, read byte by
  // byte, gives the last at 102.
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::pair<Cut, Cut>> want;  // first and last, per piece
  } cases[] = {
      {"no strings", {"[1,2,3," + std::string(100, ' ') + "true]"}, {{}}},
      {"a run one byte short", {"[\"" + a.substr(1) + "\"]"}, {{}}},
      {"a run just long enough: cut before its closing quote",
       {"[\"" + a + "\",1]"},
       {{2 + kRun, 2 + kRun}}},
      {"a long run: cuts along it, the last before its closing quote",
       {"[\"" + std::string(100, 'a') + "\"]"},
       {{64, 102}}},
      {"two runs: the first one's end lies inside a chunk of sixteen",
       {"[\"" + a + "\",\"" + a + "x\",1]"},
       {{101, 2 * kRun + 6}}},
      {"a piece that ends inside a run", {"[1,\"" + a + "bb"}, {{52, kRun + 6}}},
      {"a run carried over from the piece before",
       {"[\"" + a.substr(8), a.substr(0, 10) + "\"]"},
       {{}, {8, 10}}},
      {"no run across a quote", {"[\"" + a.substr(4) + "\",\"" + a.substr(4) + "\"]"}, {{}}},
      {"an escaped quote breaks the run and ends no string",
       {"[\"" + a.substr(10) + "\\\"" + a.substr(10) + "\",\"x\"]"},
       {{}}},
      {"after an escape the run starts again", {"[\"\\\\" + a + "\"]"}, {{4 + kRun, 4 + kRun}}},
      {"an escape split between pieces",
       {"[\"" + a + "\\", "\"" + a + "\"]"},
       {{2 + kRun, 2 + kRun}, {1 + kRun, 1 + kRun}}},
      {"quotes outside strings are not in a run", {"[\"x\"," + a + "]"}, {{}}},
  };
  for (const auto& c : cases) {
    // A new finder for each row, so no string left open by one row reaches the next.
    CutFinder cuts;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const CutFinder::Cuts got = cuts.scan(c.pieces[i]);
      EXPECT_EQ(got.first, c.want[i].first) << c.name << ", piece " << i;
      EXPECT_EQ(got.last, c.want[i].second) << c.name << ", piece " << i;
    }
  }
}

}  // namespace
}  // namespace orrelin::json
