/*
 * Runs JSON texts through decode and checks the filled C++ values or the error text. Small
 * described structs serve as records, so one table row can exercise name matching, null handling,
 * nesting or a type mismatch. The tables decode into a new object per row, because values from an
 * earlier row would otherwise stay in members that the next text doesn't mention. A struct is tied
 * to the decoder by its describe macro and by free functions beside it: jsonTypeName for error
 * texts, and jsonKey where a JSON name differs from the C++ one.
 */
#include "base/json/decode.h"

#include <gtest/gtest.h>

#include <boost/describe/class.hpp>

namespace orrelin::json {
namespace {

struct PathRequest {
  std::string path;
};
// Only members listed here can be filled. The string from jsonTypeName, not the C++ name, appears
// in error texts, as in chooseRequest.path.
BOOST_DESCRIBE_STRUCT(PathRequest, (), (path))
constexpr std::string_view jsonTypeName(const PathRequest*) { return "chooseRequest"; }

struct Link {
  std::string url;
  bool preferred = false;
  // Empty when the member is absent or null, otherwise true or false. A plain bool such as
  // preferred can't tell an absent member from false.
  std::optional<bool> active;
};
BOOST_DESCRIBE_STRUCT(Link, (), (url, preferred, active))
constexpr std::string_view jsonTypeName(const Link*) { return "catalogLink"; }

struct Source {
  std::string type;
  std::vector<std::string> deviceMap;
  std::vector<Link> links;
  std::map<std::string, std::string> hashes;
  std::int64_t size = 0;
  RawJson signedValue;
};
BOOST_DESCRIBE_STRUCT(Source, (), (type, deviceMap, links, hashes, size, signedValue))
constexpr std::string_view jsonKey(const Source*, std::string_view member) {
  // Matching uses the mapped name, so a JSON member spelled signedValue selects no field and is
  // ignored.
  return member == "signedValue" ? "signed" : member;
}
constexpr std::string_view jsonTypeName(const Source*) { return "catalogSource"; }

struct RequestCase {
  std::string body;
  std::string wantPath;   // when the decode succeeds
  std::string wantError;  // empty: must succeed; "*": any failure
};

TEST(JsonDecodeTest, RequestBodies) {
  // A repeated member is stored again, so the later value wins even when its letter case differs,
  // but a later null keeps the string. Reading stops after the first complete value, so text
  // behind it doesn't matter. Some literals are split after a hex escape because a following b
  // would be taken as another hex digit.
  const RequestCase cases[] = {
      {"", "", "EOF"},
      {"   \r\n\t ", "", "EOF"},
      {"{", "", "unexpected EOF"},
      {R"({"path":"C:\\x.ipsw")", "", "unexpected EOF"},
      {R"({"path":)", "", "unexpected EOF"},
      {"  {\"pa", "", "unexpected EOF"},
      {"nul", "", "unexpected EOF"},
      {R"({"path":"a.ipsw"})", "a.ipsw", ""},
      {R"({"path":"a.ipsw"} trailing text {)", "a.ipsw", ""},
      {R"({"path":"a.ipsw"}{"path":"b.ipsw"})", "a.ipsw", ""},
      {R"({"PATH":"caps.ipsw"})", "caps.ipsw", ""},
      {R"({"Path":"mixed.ipsw"})", "mixed.ipsw", ""},
      {R"({"other":1,"path":"x.ipsw","more":[1,{"a":null}]})", "x.ipsw", ""},
      {R"({"path":"first","PATH":"second"})", "second", ""},
      {R"({"path":"kept","path":null})", "kept", ""},
      {"null", "", ""},
      {"{}", "", ""},
      {R"({"path":null})", "", ""},
      {R"({"path":1})", "",
       "json: cannot unmarshal number 1 into field chooseRequest.path of type string"},
      {R"({"path":true})", "",
       "json: cannot unmarshal bool into field chooseRequest.path of type string"},
      {R"({"path":["a"]})", "",
       "json: cannot unmarshal array into field chooseRequest.path of type string"},
      {R"(["path"])", "", "json: cannot unmarshal array into value of type chooseRequest"},
      {R"("path")", "", "json: cannot unmarshal string into value of type chooseRequest"},
      {"42", "", "json: cannot unmarshal number 42 into value of type chooseRequest"},
      {R"({"path" "x"})", "", "*"},
      {R"({path:"x"})", "", "*"},
      {R"({"path":"x",})", "", "*"},
      // An ignored member is still checked for syntax.
      {R"({"other":[1,,2],"path":"x"})", "", "*"},
      // Invalid UTF-8 becomes U+FFFD.
      {"{\"path\":\"a\xff"
       "b\"}",
       "a\xEF\xBF\xBD"
       "b",
       ""},
      // Escapes are decoded.
      {R"({"path":"C:\\Firmware\\W\u00e4tch.ipsw"})", "C:\\Firmware\\W\xC3\xA4tch.ipsw", ""},
      // Kelvin sign and long s fold onto ASCII letters; other look-alikes do not.
      {"{\"\xC5\xBF"
       "ize\":1,\"pa\xE2\x84\xAA\":2,\"path\":\"x\"}",
       "x", ""},
  };
  for (const RequestCase& c : cases) {
    PathRequest r;
    const Error e = decode(c.body, r);
    if (c.wantError.empty()) {
      EXPECT_TRUE(e.ok()) << c.body << " -> " << e.text();
      EXPECT_EQ(r.path, c.wantPath) << c.body;
    } else if (c.wantError == "*") {
      EXPECT_FALSE(e.ok()) << c.body;
      // A syntax fault must not be reported as input that ended early, so both end-of-input texts
      // are ruled out.
      EXPECT_NE(e.text(), "EOF") << c.body;
      EXPECT_NE(e.text(), "unexpected EOF") << c.body;
    } else {
      // The path is not compared on failure, because members read before the fault may already
      // have been stored.
      EXPECT_EQ(e.text(), c.wantError) << c.body;
    }
  }
}

TEST(JsonDecodeTest, KeyMatchingFoldsOnlySimpleCase) {
  EXPECT_TRUE(keyMatches("PRODUCTTYPE", "productType"));
  EXPECT_TRUE(
      keyMatches("\xE2\x84\xAA"
                 "ind",
                 "kind"));  // KELVIN SIGN
  EXPECT_TRUE(
      keyMatches("\xC5\xBF"
                 "tate",
                 "state"));  // LONG S
  // Folding neither drops nor adds characters: an underscore, a missing last letter and an extra
  // one all fail. In the last case the accented letter isn't reduced to a plain a.
  EXPECT_FALSE(keyMatches("product_type", "productType"));
  EXPECT_FALSE(keyMatches("productTyp", "productType"));
  EXPECT_FALSE(keyMatches("productTypes", "productType"));
  EXPECT_FALSE(keyMatches("p\xC3\xA1th", "path"));
}

TEST(JsonDecodeTest, NestedRecordsListsMapsAndRawValues) {
  Source s;
  const Error e = decode(R"({
    "type": "ipsw", "deviceMap": ["Watch6,1", "Watch6,2"], "size": 3221225472,
    "links": [{"url": "https://a/x.ipsw", "preferred": true},
              {"url": "https://b/x.ipsw", "active": false},
              {"url": "https://c/x.ipsw", "active": null}],
    "hashes": {"sha2-256": "abc", "sha1": "def"},
    "signed": [ "Watch6,1" , 1e2 ]
  })",
                         s);
  ASSERT_TRUE(e.ok()) << e.text();
  EXPECT_EQ(s.type, "ipsw");
  EXPECT_EQ(s.deviceMap, (std::vector<std::string>{"Watch6,1", "Watch6,2"}));
  EXPECT_EQ(s.size, 3221225472);
  ASSERT_EQ(s.links.size(), 3u);
  EXPECT_TRUE(s.links[0].preferred);
  EXPECT_FALSE(s.links[0].active.has_value());
  // Compared as an optional so that a stored false is told from no value.
  EXPECT_EQ(s.links[1].active, std::optional<bool>(false));
  EXPECT_FALSE(s.links[2].active.has_value());
  EXPECT_EQ(s.hashes.at("sha2-256"), "abc");
  // Spaces between tokens are gone, while 1e2 stays as written instead of becoming 100.
  EXPECT_EQ(s.signedValue.text, R"(["Watch6,1",1e2])");
}

TEST(JsonDecodeTest, WrongTypeDeepInsideFailsTheWholeDecode) {
  // The path starts at the outermost record. List positions count from 0, so deviceMap[1] is the
  // second element, and a map item appears under its own name, as in hashes.sha2-256. An int64
  // takes only plain digits in range: 1e3 is refused though its value is whole, and
  // 9223372036854775808 is one above the largest.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"size": 1.5})",
       "json: cannot unmarshal number 1.5 into field catalogSource.size of type int64"},
      {R"({"size": 1e3})",
       "json: cannot unmarshal number 1e3 into field catalogSource.size of type int64"},
      {R"({"size": 9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field catalogSource.size of type "
       "int64"},
      {R"({"size": "12"})",
       "json: cannot unmarshal string into field catalogSource.size of type int64"},
      {R"({"deviceMap": ["Watch6,1", 7]})",
       "json: cannot unmarshal number 7 into field catalogSource.deviceMap[1] of type string"},
      {R"({"links": [{"url": "u", "preferred": "yes"}]})",
       "json: cannot unmarshal string into field catalogSource.links[0].preferred of type bool"},
      {R"({"hashes": {"sha2-256": 5}})",
       "json: cannot unmarshal number 5 into field catalogSource.hashes.sha2-256 of type string"},
      {R"({"links": {"url": "u"}})",
       "json: cannot unmarshal object into field catalogSource.links of type list"},
  };
  for (const auto& [body, want] : cases) {
    Source s;
    EXPECT_EQ(decode(body, s).text(), want) << body;
  }
  Source s;
  EXPECT_TRUE(decode(R"({"size": -9223372036854775808, "deviceMap": null})", s).ok());
  EXPECT_EQ(s.size, std::numeric_limits<std::int64_t>::min());
}

// Keeps the events of its value, one line each: "<step> <depth> <kind> <text>".
struct EventLines {
  std::vector<std::string> lines;
  // Builds owned strings, because the event's text may not be used after the call. A bool's word
  // comes from its flag, and a null has no text, which leaves the trailing space in its line.
  void readJsonEvent(const Event& e) {
    // Indexed by the numeric value of Event::Step, so the order must be that of its enumerators.
    static constexpr const char* kSteps[] = {"scalar", "open", "key", "close"};
    lines.push_back(std::string(kSteps[static_cast<int>(e.step)]) + " " + std::to_string(e.depth) +
                    " " + std::string(kindName(e.value.kind)) + " " +
                    (e.value.kind == Kind::kBool ? (e.value.boolean ? "true" : "false")
                                                 : std::string(e.value.text)));
  }
};

struct Notes {
  EventLines notes;
  std::string after;
};
BOOST_DESCRIBE_STRUCT(Notes, (), (notes, after))
constexpr std::string_view jsonTypeName(const Notes*) { return "notes"; }

TEST(JsonDecodeTest, MembersThatReadTheirValueFromEvents) {
  // In the nested row the outer object opens at depth 0, its member names and the array are at 1,
  // and the array's elements are at 2. A close carries the depth of its open.
  const struct {
    std::string doc;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"notes":true})", {"scalar 0 bool true"}},
      {R"({"NOTES":null,"after":"x"})", {"scalar 0 null "}},
      {R"({"notes":-1.50e3})", {"scalar 0 number -1.50e3"}},
      {"{\"notes\":\"a\\u00e9\xff\"}", {"scalar 0 string a\xC3\xA9\xEF\xBF\xBD"}},
      {R"({"notes":{"a":[1,{}],"\u00ff":false}})",
       {"open 0 object ", "key 1 string a", "open 1 array ", "scalar 2 number 1", "open 2 object ",
        "close 2 object ", "close 1 array ", "key 1 string \xC3\xBF", "scalar 1 bool false",
        "close 0 object "}},
      // Each value of a duplicate member starts again at depth 0.
      {R"({"notes":[],"notes":"b"})", {"open 0 array ", "close 0 array ", "scalar 0 string b"}},
  };
  for (const auto& c : cases) {
    Notes n;
    ASSERT_TRUE(decode(c.doc, n).ok()) << c.doc;
    EXPECT_EQ(n.notes.lines, c.want) << c.doc;
  }
  // Whatever the value, it does not fail the decode; the members after it are read.
  Notes n;
  ASSERT_TRUE(decode(R"({"notes":[[{"x":1}],"y"],"after":"z"})", n).ok());
  EXPECT_EQ(n.after, "z");
  // As the whole document.
  EventLines whole;
  ASSERT_TRUE(decode(" 7 ", whole).ok());
  EXPECT_EQ(whole.lines, std::vector<std::string>{"scalar 0 number 7"});
  // The earlier line is still in whole, so only the error text is compared.
  EXPECT_EQ(decode("[1,", whole).text(), "unexpected EOF");
}

TEST(JsonDecodeTest, DepthLimit) {
  // 9999 nested arrays stay below the limit of 10000 set in fill.cpp; the 10001 used further down
  // exceed it.
  const std::string deepOk = std::string(9999, '[') + std::string(9999, ']');
  RawJson whole;
  ASSERT_TRUE(decode(deepOk, whole).ok());
  EXPECT_EQ(whole.text, deepOk);
  // A deep raw member is kept whole (and freed) without recursion.
  Source s;
  // The enclosing object adds a level, so this document is 9991 deep.
  const std::string deepRaw = std::string(9990, '[') + "1" + std::string(9990, ']');
  ASSERT_TRUE(decode(R"({"signed":)" + deepRaw + "}", s).ok());
  EXPECT_EQ(s.signedValue.text, deepRaw);

  const std::string tooDeep = std::string(10001, '[') + std::string(10001, ']');
  // The limit also holds below a raw member, where the enclosing object makes the depth 10002.
  for (const std::string& doc : {tooDeep, R"({"signed":)" + tooDeep + "}"}) {
    const Error e = decode(doc, s);
    EXPECT_TRUE(e.text().starts_with("invalid JSON at offset ")) << e.text();
  }
}

}  // namespace
}  // namespace orrelin::json
