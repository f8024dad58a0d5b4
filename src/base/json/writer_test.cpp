/*
 * Checks the writer's exact output bytes at three levels: appendQuoted alone, containers through
 * encode and direct Writer calls, and a described record whose hooks rename one member and omit
 * another. Expected texts from encode and finish end in the closing line feed, while those from
 * appendQuoted do not.
 */
#include "base/json/writer.h"

#include <gtest/gtest.h>

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrelin::json {
namespace {

// A record of each kind of member: `count` is written as "size", `note` is left out while
// empty, `secret` is not described.
struct Sample {
  std::string name;
  std::int64_t count = 0;
  std::vector<std::string> tags;
  std::string note;
  std::optional<bool> maybe;
  std::string secret;
};
// The hooks must stay in Sample's namespace, where argument-dependent look-up finds them; being
// non-templates, they win over the default templates.
BOOST_DESCRIBE_STRUCT(Sample, (), (name, count, tags, note, maybe))
[[maybe_unused]] constexpr std::string_view jsonKey(const Sample*, std::string_view member) {
  return member == "count" ? "size" : member;
}
[[maybe_unused]] constexpr bool jsonOmitEmpty(const Sample*, std::string_view member) {
  // Covers note alone, so an empty tags is still written as [].
  return member == "note";
}

TEST(JsonWriterTest, StringEscaping) {
  // The control-character case passes the length 4 because its literal starts with a NUL byte,
  // where construction from a plain C string would stop. Its last byte, 0x7f, is expected
  // unescaped.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<script>&amp;</script>", R"("\u003cscript\u003e\u0026amp;\u003c/script\u003e")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"Операция завершена", "\"Операция завершена\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      // Each invalid byte becomes one \ufffd: a lone byte, a cut sequence, an overlong
      // form, an encoded surrogate. A valid U+FFFD stays as it is.
      {"a\xffz", R"("a\ufffdz")"},
      {"\xD0", R"("\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& [input, want] : cases) {
    std::string out;
    appendQuoted(out, input);
    EXPECT_EQ(out, want) << input;
  }
}

TEST(JsonWriterTest, ContainersAndClosingLineFeed) {
  // Byte order puts B (0x42) before a (0x61), whatever the insertion order.
  EXPECT_EQ(encode(std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}, {"B", "0"}}),
            "{\"B\":\"0\",\"a\":\"1\",\"b\":\"2\"}\n");
  EXPECT_EQ(encode(std::map<std::string, std::string>{}), "{}\n");
  EXPECT_EQ(encode(std::vector<std::string>{}), "[]\n");
  EXPECT_EQ(encode(std::optional<std::string>{}), "null\n");
  // The last number is the largest int64 value, which must keep every digit.
  EXPECT_EQ(encode(std::vector<std::int64_t>{1, -2, 9223372036854775807}),
            "[1,-2,9223372036854775807]\n");

  Writer w;
  w.beginObject();
  w.key("list");
  w.beginArray();
  w.beginObject();
  // Closing the empty object must bring back the list's own comma state, so that true is preceded
  // by a comma.
  w.endObject();
  w.boolean(true);
  w.null();
  w.endArray();
  w.key("<k>");
  w.number(0);
  w.endObject();
  EXPECT_EQ(std::move(w).finish(), "{\"list\":[{},true,null],\"\\u003ck\\u003e\":0}\n");
}

TEST(JsonWriterTest, RecordsInDescribedOrderWithKeysAndOmittedEmptyMembers) {
  Sample sample;
  // An empty note disappears, whereas an empty optional stays as null.
  EXPECT_EQ(encode(sample), "{\"name\":\"\",\"size\":0,\"tags\":[],\"maybe\":null}\n");
  // Positional initialisation follows the declaration order, so the last text lands in secret and
  // must not show up in the output.
  sample = Sample{"n", -3, {"a", "b"}, "set", true, "never written"};
  EXPECT_EQ(encode(sample),
            "{\"name\":\"n\",\"size\":-3,\"tags\":[\"a\",\"b\"],\"note\":\"set\","
            "\"maybe\":true}\n");
  EXPECT_EQ(encode(std::vector<Sample>{}), "[]\n");
}

}  // namespace
}  // namespace orrelin::json
