#include "base/http_range.h"

#include <gtest/gtest.h>

namespace orrelin {
namespace {

TEST(HttpRangeTest, ContentRangeIsReadOnlyWhenWhole) {
  const struct {
    const char* text;
    std::optional<ContentRange> want;
  } cases[] = {
      {"bytes 0-99/100", ContentRange{0, 99, 100}},
      {"bytes 1048583-3145850/3145851", ContentRange{1048583, 3145850, 3145851}},
      {"  Bytes 5-5/6 ", ContentRange{5, 5, 6}},
      {"bytes 10 - 19 / 20", ContentRange{10, 19, 20}},
      {"bytes 10-19/*", ContentRange{10, 19, std::nullopt}},
      {"bytes 4294967296-4294967297/4294967298", ContentRange{4294967296, 4294967297, 4294967298}},
      {"bytes */100", std::nullopt},      // the answer of a 416
      {"bytes 10-9/100", std::nullopt},   // last before first
      {"bytes 0-100/100", std::nullopt},  // last past the end
      {"bytes 0-99", std::nullopt},
      {"bytes=0-99/100", std::nullopt},
      {"items 0-99/100", std::nullopt},
      {"bytes -1-99/100", std::nullopt},
      {"bytes +1-99/100", std::nullopt},
      {"bytes 0x1-99/100", std::nullopt},
      {"bytes 0-99/100x", std::nullopt},
      {"bytes 0-99/99999999999999999999", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<ContentRange> got = parseContentRange(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->first, c.want->first);
    EXPECT_EQ(got->last, c.want->last);
    EXPECT_EQ(got->length, c.want->length);
  }
}

TEST(HttpRangeTest, RangeFromAndStrongEtags) {
  EXPECT_EQ(rangeFrom(0), "bytes=0-");
  EXPECT_EQ(rangeFrom(4294967297), "bytes=4294967297-");
  const struct {
    const char* etag;
    bool strong;
  } cases[] = {
      {R"("5f1e-61a2b3c4d5e6f")", true},
      {R"("")", true},
      {R"(W/"5f1e")", false},
      {"5f1e", false},
      {R"(")", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isStrongEtag(c.etag), c.strong) << c.etag;
}

}  // namespace
}  // namespace orrelin
