#include "base/json/cut_finder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orrelin::json {
namespace {

constexpr std::size_t kRun = CutFinder::kCleanRun;

TEST(CutFinderTest, CutsOnlyAfterALongRunInsideAString) {
  const std::string a(kRun, 'a');
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::optional<std::size_t>> want;  // per piece
  } cases[] = {
      {"no strings", {"[1,2,3," + std::string(100, ' ') + "true]"}, {std::nullopt}},
      {"a run one byte short", {"[\"" + a.substr(1) + "\"]"}, {std::nullopt}},
      {"a run just long enough: cut before its closing quote", {"[\"" + a + "\",1]"}, {2 + kRun}},
      {"the last run of the piece", {"[\"" + a + "\",\"" + a + "x\",1]"}, {2 * kRun + 6}},
      {"a piece that ends inside a run", {"[1,\"" + a + "bb"}, {kRun + 6}},
      {"a run carried over from the piece before",
       {"[\"" + a.substr(8), a.substr(0, 10) + "\"]"},
       {std::nullopt, 10}},
      {"no run across a quote",
       {"[\"" + a.substr(4) + "\",\"" + a.substr(4) + "\"]"},
       {std::nullopt}},
      {"an escaped quote breaks the run and ends no string",
       {"[\"" + a.substr(10) + "\\\"" + a.substr(10) + "\",\"x\"]"},
       {std::nullopt}},
      {"after an escape the run starts again", {"[\"\\\\" + a + "\"]"}, {4 + kRun}},
      {"an escape split between pieces",
       {"[\"" + a + "\\", "\"" + a + "\"]"},
       {2 + kRun, 1 + kRun}},
      {"quotes outside strings are not in a run", {"[\"x\"," + a + "]"}, {std::nullopt}},
  };
  for (const auto& c : cases) {
    CutFinder cuts;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(cuts.scan(c.pieces[i]), c.want[i]) << c.name << ", piece " << i;
    }
  }
}

}  // namespace
}  // namespace orrelin::json
