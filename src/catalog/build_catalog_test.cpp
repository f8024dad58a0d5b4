/*
 * Tests the reduction of the catalogue from its smallest helpers up to whole bodies. Tables of
 * cases cover version parsing, version comparison, the signed member and file names; small JSON
 * builders then make catalogues that are decoded, reduced and compared as one line of text per
 * row. Further tests compare complete rows, expect wrong types to fail, and check a saved
 * catalogue when its file is present. The last test holds the record-by-record path against
 * decoding the whole list first, which the other reductions here use.
 */
#include "catalog/build_catalog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

namespace orrelin {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// Ends with a slash, so that a bare file name can be appended to make a link.
const char kApple[] = "https://updates.cdn-apple.com/w/";

// The rows of records held together (the service adds them as they are read).
std::vector<Firmware> buildCatalog(const std::vector<CatalogRecord>& records,
                                   const FirmwareHosts& hosts) {
  CatalogBuilder builder(hosts);
  // The order matters: between rows equal in signing and version the first one added stays.
  for (const CatalogRecord& record : records) builder.add(record);
  // take() can only be called on an rvalue, hence the move; the builder is not used afterwards.
  return std::move(builder).take();
}

// Each part is read by itself, so a bad or huge part leaves its neighbours alone: "11.0b1" splits
// into "11" and "0b1" and gives 11, 0, and a first part beyond the range gives kMax while the ".1"
// after it still gives 1. Only one sign is taken off, so "--1" leaves "-1", whose "-" is no digit,
// and counts 0. The smallest int64 must come out exactly, not by way of its positive twin, which
// does not fit.
TEST(BuildCatalogTest, VersionParts) {
  const struct {
    const char* text;
    std::vector<std::int64_t> want;
  } cases[] = {
      {"10", {10}},
      {"10.6.1", {10, 6, 1}},
      {"", {0}},
      {"1..2", {1, 0, 2}},
      {"11.0 beta", {11, 0}},
      {"11.0b1", {11, 0}},
      {" 11.2", {0, 2}},
      {"+3.-4", {3, -4}},
      {"-", {0}},
      {"+", {0}},
      {"--1", {0}},
      {"0x10", {0}},
      {"007", {7}},
      {"9223372036854775807", {kMax}},
      {"9223372036854775808", {kMax}},
      {"99999999999999999999999.1", {kMax, 1}},
      {"-9223372036854775808", {kMin}},
      {"-99999999999999999999999", {kMin}},
      {"1.", {1, 0}},
  };
  // The quotes in the message make an empty text or a leading blank visible.
  for (const auto& c : cases) EXPECT_EQ(versionParts(c.text), c.want) << "\"" << c.text << "\"";
}

// Several pairs appear in both orders, because equal versions must give false both ways: a true in
// either direction would let a later record replace an equal one. "10.10" against "10.9" shows
// that parts compare as numbers, 10 over 9, where a text comparison would decide the opposite.
// "-1" against "" compares -1 with 0, so the empty text is the greater.
TEST(BuildCatalogTest, NewerVersion) {
  const struct {
    const char* a;
    const char* b;
    bool newer;
  } cases[] = {
      {"10", "10.0", false},
      {"10.0", "10", false},
      {"10.0.1", "10.0", true},
      {"10.0", "10.0.1", false},
      {"11.0", "10.9", true},
      {"10.9", "11.0", false},
      {"10.10", "10.9", true},
      {"11.0 beta", "11.0", false},
      {"11.0", "11.0 beta", false},
      {"11.1 beta", "11.0", false} /* "1 beta" is no number: 11.0 */,
      {"", "0", false},
      {"1", "", true},
      {"-1", "", false},
      {"10.6.1", "10.6.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(newerVersion(c.a, c.b), c.newer) << "\"" << c.a << "\" vs \"" << c.b << "\"";
  }
}

// A release's "signed" member, decoded as the catalogue decodes it: `json` is its value, ""
// for an absent member.
SignedModels signedFrom(const std::string& json) {
  CatalogRecord record;
  // The value is pasted in as it stands, so a case can carry further members with it:
  // true,"signed":["Watch6,2"] becomes an object with two "signed" members.
  const std::string doc = json.empty() ? "{}" : R"({"signed":)" + json + "}";
  const Error e = json::decode(doc, record);
  // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void. The
  // document is shown because the pasted text may hold more than one member.
  EXPECT_TRUE(e.ok()) << doc << ": " << e.text();
  return record.signedModels;
}

TEST(BuildCatalogTest, SignedModels) {
  const struct {
    const char* json;  // "" stands for an absent member
    bool want;
  } cases[] = {
      {"", false},
      {"true", true},
      {"false", false},
      {"null", false},
      {R"(["Watch6,1"])", true},
      {R"(["Watch6,2","Watch6,1"])", true},
      {R"(["Watch6,10"])", false},
      {R"(["watch6,1"])", false},
      {R"([])", false},
      {R"([null,"Watch6,1"])", true},
      {R"(["Watch6,1",1])", false},
      {R"(["Watch6,1",true])", false},
      {R"(["Watch6,1",{}])", false},
      {R"(["Watch6,1",["Watch6,1"]])", false},
      {R"("Watch6,1")", false},
      {"1", false},
      {R"({"Watch6,1":true})", false},
      {R"([["Watch6,1"],"Watch6,1"])", false},
      {R"(["Watch6,1",{"a":["Watch6,1"]}])", false},
      {R"([1,"Watch6,1"])", false},
      {R"(["Watch6,1\u0000"])", false},
      {R"(["W\u0061tch6,1"])", true},
      // A later duplicate replaces the earlier value, whatever either is.
      {R"(true,"signed":["Watch6,2"])", false},
      {R"(["Watch6,1"],"SIGNED":true)", true},
      {R"(["Watch6,1"],"signed":null)", false},
      {R"(["Watch6,1"],"signed":[])", false},
      {R"([1],"signed":["Watch6,1"])", true},
      {R"(true,"signed":{})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signedFrom(c.json).covers("Watch6,1"), c.want) << c.json;
  }
  // A null member reads as the empty text.
  EXPECT_TRUE(signedFrom("[null]").covers(""));
  // An empty list differs from a list holding null: it names no model at all, not even the empty
  // one.
  EXPECT_FALSE(signedFrom("[]").covers(""));
  EXPECT_FALSE(signedFrom("[\"Watch6,1\"]").covers(""));
}

// The order of the steps shows in the results. The query is cut before the last separator is
// looked for, so "b.ipsw?x=1/y/z.ipsw" gives "b.ipsw". A "#" cuts nothing, so "b.ipsw#frag/x"
// gives "x". Trailing separators of both kinds are dropped first, which leaves nothing of "///".
// With no path, the host is the last element.
TEST(BuildCatalogTest, FileNameOf) {
  const struct {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://h/a/b/Watch_10.6_Restore.ipsw", "Watch_10.6_Restore.ipsw"},
      {"https://h/a/b.ipsw?x=1/y/z.ipsw", "b.ipsw"},
      {"https://h/a/b.ipsw?", "b.ipsw"},
      {"https://h/a/b.ipsw/", "b.ipsw"},
      {"https://h/a/b.ipsw//\\", "b.ipsw"},
      {"https://h/a\\b.ipsw", "b.ipsw"},
      {"https://h/a/b%20c.ipsw", "b%20c.ipsw"},
      {"https://h/a/b.ipsw#frag", "b.ipsw#frag"},
      {"https://h/a/b.ipsw#frag/x", "x"},
      {"https://h", "h"},
      {"b.ipsw", "b.ipsw"},
      {"///", ""},
      {"", ""},
      {"?a/b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fileNameOf(c.url), c.want) << c.url;
}

// Decodes the whole list before reducing it, unlike buildCatalogFromJson, which the last test
// compares with this way.
std::vector<Firmware> reduce(const std::string& catalogue) {
  std::vector<CatalogRecord> records;
  const Error e = json::decode(catalogue, records);
  EXPECT_TRUE(e.ok()) << e.text();
  // The temporary hosts object lives until the call returns, which is long enough because the
  // builder, which holds only a reference to it, is gone by then.
  return buildCatalog(records, parseFirmwareHosts(""));
}

// One line per row: "<type> <version> <signed|unsigned> <url>".
std::vector<std::string> summary(const std::vector<Firmware>& rows) {
  std::vector<std::string> out;
  for (const Firmware& r : rows) {
    // Hash, size, build and file name are left out, so tests that care about those compare them
    // separately.
    out.push_back(r.productType + " " + r.version + " " + (r.isSigned ? "signed" : "unsigned") +
                  " " + r.url);
  }
  return out;
}

// A record with one ipsw source for `devices`, linked to `link`.
std::string release(const std::string& version, const std::string& signedJson,
                    const std::string& devices, const std::string& link = "a.ipsw") {
  const std::string url = link.find("://") == std::string::npos ? kApple + link : link;
  // The arguments are pasted without escaping: `version` must hold no quotes, while `signedJson`
  // and `devices` must be JSON already. The build is "B" and the version, as in "B10.0".
  return R"({"version":")" + version + R"(","build":"B)" + version + R"(","signed":)" + signedJson +
         R"(,"sources":[{"type":"ipsw","deviceMap":)" + devices + R"(,"links":[{"url":")" + url +
         R"("}]}]})";
}

std::string list(std::initializer_list<std::string> records) {
  std::string out = "[";
  // The text is longer than 1 once a record follows the opening bracket, so the comma goes before
  // each record but the first.
  for (const std::string& r : records) out += (out.size() > 1 ? "," : "") + r;
  return out + "]";
}

// `want` holds summary() lines in the expected order; the vectors are compared element by element,
// so a wrong order fails as well as a wrong row.
struct ReduceCase {
  const char* name;
  std::string catalogue;
  std::vector<std::string> want;
};

// Where two records compete, the first links to a.ipsw and the second to b.ipsw, so the URL shows
// which record gave the row. With an unsigned 11.0 and then a signed 10.0, replaces() sees that
// signing differs and takes the signed one without looking at versions. "11.0 beta" and "11.0"
// both read as 11, 0, so neither is newer and the first stays. "Watch" alone passes the prefix
// test and gets a row; " Watch6,1" with a leading blank does not.
TEST(BuildCatalogTest, ChoosesOneRowPerModel) {
  const std::string a = std::string(kApple) + "a.ipsw";
  const std::string b = std::string(kApple) + "b.ipsw";
  const ReduceCase cases[] = {
      {"empty", "[]", {}},
      {"null", "null", {}},
      {"signed true",
       list({release("10.0", "true", R"(["Watch6,1"])")}),
       {"Watch6,1 10.0 signed " + a}},
      {"signed false",
       list({release("10.0", "false", R"(["Watch6,1"])")}),
       {"Watch6,1 10.0 unsigned " + a}},
      {"signed absent",
       R"([{"version":"10.0","sources":[{"type":"ipsw","deviceMap":["Watch6,1"],"links":[{"url":")" +
           a + R"("}]}]}])",
       {"Watch6,1 10.0 unsigned " + a}},
      {"signed list names one model",
       list({release("10.0", R"(["Watch6,2"])", R"(["Watch6,1","Watch6,2"])")}),
       {"Watch6,1 10.0 unsigned " + a, "Watch6,2 10.0 signed " + a}},
      {"signed list holding a number",
       list({release("10.0", R"(["Watch6,1",5])", R"(["Watch6,1"])")}),
       {"Watch6,1 10.0 unsigned " + a}},
      {"newer signed replaces older signed",
       list({release("10.0", "true", R"(["Watch6,1"])"),
             release("10.1", "true", R"(["Watch6,1"])", "b.ipsw")}),
       {"Watch6,1 10.1 signed " + b}},
      {"older signed does not replace newer signed",
       list({release("10.1", "true", R"(["Watch6,1"])"),
             release("10.0", "true", R"(["Watch6,1"])", "b.ipsw")}),
       {"Watch6,1 10.1 signed " + a}},
      {"signed replaces a newer unsigned",
       list({release("11.0", "false", R"(["Watch6,1"])"),
             release("10.0", "true", R"(["Watch6,1"])", "b.ipsw")}),
       {"Watch6,1 10.0 signed " + b}},
      {"newer unsigned never replaces signed",
       list({release("10.0", "true", R"(["Watch6,1"])"),
             release("11.0", "false", R"(["Watch6,1"])", "b.ipsw")}),
       {"Watch6,1 10.0 signed " + a}},
      {"newer unsigned replaces older unsigned",
       list({release("10.0", "false", R"(["Watch6,1"])"),
             release("11.0", "false", R"(["Watch6,1"])", "b.ipsw")}),
       {"Watch6,1 11.0 unsigned " + b}},
      {"10 and 10.0: the first met stays",
       list({release("10", "true", R"(["Watch6,1"])"),
             release("10.0", "true", R"(["Watch6,1"])", "b.ipsw")}),
       {"Watch6,1 10 signed " + a}},
      {"10.0 and 10: the first met stays",
       list({release("10.0", "true", R"(["Watch6,1"])"),
             release("10", "true", R"(["Watch6,1"])", "b.ipsw")}),
       {"Watch6,1 10.0 signed " + a}},
      {"11.0 beta equals 11.0",
       list({release("11.0 beta", "true", R"(["Watch6,1"])"),
             release("11.0", "true", R"(["Watch6,1"])", "b.ipsw")}),
       {"Watch6,1 11.0 beta signed " + a}},
      {"entries not beginning with Watch",
       list(
           {release("10.0", "true", R"(["iPhone1,1","watch6,1"," Watch6,1","Watch","Watch6,1"])")}),
       {"Watch 10.0 signed " + a, "Watch6,1 10.0 signed " + a}},
      {"sorted by the numbers after Watch",
       list({release(
           "10.0", "true",
           R"(["Watch7,1","Watch6,10","Watch6,2","Watch6,1","Watch2,3","Watch","WatchX"])")}),
       {"Watch 10.0 signed " + a, "WatchX 10.0 signed " + a, "Watch2,3 10.0 signed " + a,
        "Watch6,1 10.0 signed " + a, "Watch6,2 10.0 signed " + a, "Watch6,10 10.0 signed " + a,
        "Watch7,1 10.0 signed " + a}},
  };
  // The case name is printed on failure, since the loop runs all cases from one line.
  for (const ReduceCase& c : cases) EXPECT_EQ(summary(reduce(c.catalogue)), c.want) << c.name;
}

// A catalogue of one record with one source of `type` and these links, for Watch6,1.
std::string withLinks(const std::string& links, const std::string& type = "ipsw") {
  // `links` must be a complete JSON list. The record carries no build, release date, hashes or
  // size, which another test uses to see how unset members are written.
  return R"([{"version":"10.0","signed":true,"sources":[{"type":")" + type +
         R"(","deviceMap":["Watch6,1"],"links":)" + links + "}]}]";
}

// Only a link that is active and on an allowed host takes part, so "preferred" cannot bring back
// an inactive or foreign one. With a and b preferred and c plain, a is chosen first, b replaces
// it, and c changes nothing, which gives b. Letter case does not matter in a link's scheme and
// host, and the link is kept as written, but the source type must be exactly "ipsw".
TEST(BuildCatalogTest, ChoosesTheLink) {
  const std::string a = std::string(kApple) + "a.ipsw";
  const std::string b = std::string(kApple) + "b.ipsw";
  const std::string third = std::string(kApple) + "c.ipsw";
  const struct {
    const char* name;
    std::string catalogue;
    std::string wantUrl;  // "" for no row
  } cases[] = {
      {"first qualifying", withLinks(R"([{"url":")" + a + R"("},{"url":")" + b + R"("}])"), a},
      {"a later preferred replaces it",
       withLinks(R"([{"url":")" + a + R"("},{"url":")" + b + R"(","preferred":true}])"), b},
      {"the last preferred wins",
       withLinks(R"([{"url":")" + a + R"(","preferred":true},{"url":")" + b +
                 R"(","preferred":true},{"url":")" + third + R"("}])"),
       b},
      {"inactive is skipped",
       withLinks(R"([{"url":")" + a + R"(","active":false,"preferred":true},{"url":")" + b +
                 R"("}])"),
       b},
      {"active null and true count as active",
       withLinks(R"([{"url":")" + a + R"(","active":null},{"url":")" + b + R"(","active":true}])"),
       a},
      {"preferred but inactive does not replace",
       withLinks(R"([{"url":")" + a + R"("},{"url":")" + b +
                 R"(","preferred":true,"active":false}])"),
       a},
      {"http is skipped",
       withLinks(R"([{"url":"http://updates.cdn-apple.com/w/x.ipsw","preferred":true},{"url":")" +
                 b + R"("}])"),
       b},
      {"other hosts are skipped even when preferred",
       withLinks(R"([{"url":")" + a +
                 R"("},{"url":"https://mirror.example/b.ipsw","preferred":true}])"),
       a},
      {"upper-case scheme and host, with a port",
       withLinks(R"([{"url":"HTTPS://UPDATES.CDN-APPLE.COM:443/w/A.ipsw"}])"),
       "HTTPS://UPDATES.CDN-APPLE.COM:443/w/A.ipsw"},
      {"no qualifying link: no rows",
       withLinks(R"([{"url":"https://evil.example/a.ipsw"},{"url":")" + a +
                 R"(","active":false}])"),
       ""},
      {"no links at all", withLinks("[]"), ""},
      {"a source that is not ipsw", withLinks(R"([{"url":")" + a + R"("}])", "ota"), ""},
      {"type in another case", withLinks(R"([{"url":")" + a + R"("}])", "IPSW"), ""},
  };
  for (const auto& c : cases) {
    const std::vector<Firmware> rows = reduce(c.catalogue);
    // A source without a usable link gives no row at all, rather than a row with an empty URL.
    if (c.wantUrl.empty()) {
      EXPECT_TRUE(rows.empty()) << c.name;
    } else {
      // Fatal, because the next line reads rows[0].
      ASSERT_EQ(rows.size(), 1u) << c.name;
      EXPECT_EQ(rows[0].url, c.wantUrl) << c.name;
    }
  }
}

// The record mixes in data that must not reach the row: a device map on the record itself, an
// "ota" source for the same model and a "sha1" hash. The size, 3456789012, does not fit a signed
// 32-bit integer. The URL keeps its "?a=b", while the file name drops it.
TEST(BuildCatalogTest, FillsEveryMemberOfARow) {
  const std::vector<Firmware> rows = reduce(R"([{
      "version":"10.6.1","build":"21U580","released":"2024-09-16","deviceMap":["Watch6,1"],
      "signed":["Watch6,1"],
      "sources":[
        {"type":"ota","deviceMap":["Watch6,1"],"links":[{"url":"https://updates.cdn-apple.com/o.zip"}]},
        {"type":"ipsw","deviceMap":["Watch6,1"],
         "links":[{"url":"https://updates.cdn-apple.com/2024/x/Watch6,1_10.6.1_21U580_Restore.ipsw?a=b"}],
         "hashes":{"sha1":"aa","sha2-256":"0123abcd"},"size":3456789012}]}])");
  ASSERT_EQ(rows.size(), 1u);
  // The values are matched to the members by position, so this list depends on the order in which
  // Firmware declares them.
  const Firmware want{
      "Watch6,1",
      "Watch6,1",
      "10.6.1",
      "21U580",
      "2024-09-16",
      true,
      "https://updates.cdn-apple.com/2024/x/Watch6,1_10.6.1_21U580_Restore.ipsw?a=b",
      "Watch6,1_10.6.1_21U580_Restore.ipsw",
      "0123abcd",
      3456789012};
  EXPECT_EQ(rows[0], want);
  // Fixes the written form as well: the order of the members, the name "signed" for isSigned and
  // the newline at the end.
  EXPECT_EQ(
      json::encode(rows[0]),
      R"({"productType":"Watch6,1","deviceName":"Watch6,1","version":"10.6.1",)"
      R"("build":"21U580","released":"2024-09-16","signed":true,)"
      R"("url":"https://updates.cdn-apple.com/2024/x/Watch6,1_10.6.1_21U580_Restore.ipsw?a=b",)"
      R"("filename":"Watch6,1_10.6.1_21U580_Restore.ipsw","sha256":"0123abcd",)"
      R"("size":3456789012})"
      "\n");
  // Without hashes or size, the members are still written.
  const std::vector<Firmware> bare =
      reduce(withLinks(R"([{"url":"https://updates.cdn-apple.com/a.ipsw"}])"));
  // Stops here if the row is missing, as bare[0] is read next.
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(json::encode(bare[0]),
            R"({"productType":"Watch6,1","deviceName":"Watch6,1","version":"10.0","build":"",)"
            R"("released":"","signed":true,"url":"https://updates.cdn-apple.com/a.ipsw",)"
            R"("filename":"a.ipsw","sha256":"","size":0})"
            "\n");
}

// One wrong type fails the entire decode, however deep it sits, so no partial catalogue comes out
// of it. The "signed" member is the exception: its odd values are accepted and read as unsigned,
// as the SignedModels test shows. The first case is a lone record where a list is expected.
TEST(BuildCatalogTest, DecodeFailsOnAWrongTypeAnywhere) {
  const char* cases[] = {
      R"({"version":"1"})",
      R"([{"version":1}])",
      R"([{"deviceMap":"Watch6,1"}])",
      R"([{"deviceMap":[1]}])",
      R"([{"sources":[{"type":"ipsw","size":"12"}]}])",
      R"([{"sources":[{"size":1.5}]}])",
      R"([{"sources":[{"links":[{"url":"x","preferred":"yes"}]}]}])",
      R"([{"sources":[{"links":[{"url":"x","active":0}]}]}])",
      R"([{"sources":[{"hashes":{"sha2-256":1}}]}])",
  };
  for (const char* c : cases) {
    std::vector<CatalogRecord> records;
    EXPECT_FALSE(json::decode(c, records).ok()) << c;
  }
  // Unknown members and members in another letter case.
  std::vector<CatalogRecord> records;
  // "VERSION" and "Signed" still fill their members, so names match in any letter case, and the
  // unknown "other" is passed over with the list nested in it.
  ASSERT_TRUE(json::decode(R"([{"VERSION":"2","other":{"x":[1]},"Signed":true}])", records).ok());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].version, "2");
  EXPECT_TRUE(records[0].signedModels.covers("Watch6,1"));
}

// The catalogue as the public endpoint served it on 2026-02-21.
TEST(BuildCatalogTest, RealSnapshot) {
  const std::string file =
      std::string(ORRELIN_SHARED_DIR) + "/data/watchos-catalog-2026-02-21.json";
  // Binary mode keeps the bytes as stored, with no translation of line ends on platforms that do
  // it.
  std::ifstream in(file, std::ios::binary);
  // A missing file skips the test instead of failing it, so the checks below count only where the
  // shared data is present.
  if (!in) GTEST_SKIP() << file << " is not there";
  std::stringstream text;
  text << in.rdbuf();
  std::vector<CatalogRecord> records;
  const Error e = json::decode(text.str(), records);
  ASSERT_TRUE(e.ok()) << e.text();
  const std::vector<Firmware> rows = buildCatalog(records, parseFirmwareHosts(""));
  // Fatal, because rows.front() at the end needs at least one row.
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), rowBefore));
  for (const Firmware& row : rows) {
    EXPECT_TRUE(row.productType.starts_with("Watch")) << row.productType;
    EXPECT_TRUE(isAppleFirmwareURL(row.url, parseFirmwareHosts(""))) << row.url;
  }
  // Pinned by reading the file by hand (and cross-checked with a separate Python script over
  // the same rules): 40 models. Watch3,1 is signed only in 8.8.1 (its "signed" list names it
  // and its ipsw source maps it). Watch6,1 is signed nowhere its ipsw sources map it, so its
  // newest release wins, 10.0.1 (the "10.0.1 RC" record carries no ipsw source for it); its
  // preferred https link beats the http mirror.
  EXPECT_EQ(rows.size(), 40u);
  // A plain search by type; the rows are few, and the sorted order is not relied on.
  const auto find = [&rows](const std::string& type) {
    for (const Firmware& r : rows) {
      if (r.productType == type) return r;
    }
    ADD_FAILURE() << type << " is missing";
    // The empty row lets the test go on to the other models; the comparison with the wanted row
    // then fails too.
    return Firmware{};
  };
  const Firmware want[] = {
      {"Watch3,1", "Watch3,1", "8.8.1", "19U512", "2023-06-21", true,
       "https://updates.cdn-apple.com/2023SummerFCS/fullrestores/042-00866/"
       "7367FCA6-7AEC-4383-B6B1-101FF0F021CC/Watch3,1_8.8.1_19U512_Restore.ipsw",
       "Watch3,1_8.8.1_19U512_Restore.ipsw",
       "22808ab2c4b2a7f71375899333a6f6455dcd1ae92fd5e6c50720f85f80868cf9", 2838779580},
      {"Watch6,1", "Watch6,1", "10.0.1", "21R360", "2023-09-21", false,
       "https://updates.cdn-apple.com/2023FallFCS/fullrestores/042-58824/"
       "ADF0ACA2-13CD-43A9-8BA6-2E22C4F71F4D/Watch6,1_10.0.1_21R360_Restore.ipsw",
       "Watch6,1_10.0.1_21R360_Restore.ipsw",
       "f8f00c7b975cd9bb5146173b6a5013064d5722168ec2412f0d72597c661ba89e", 3791368850},
      {"Watch7,5", "Watch7,5", "10.0.2", "21R371", "2023-09-26", false,
       "https://updates.cdn-apple.com/2023FallFCS/fullrestores/042-64771/"
       "DC37E209-2123-4C5F-9E4A-F726D9E1DAB7/Watch7,5_10.0.2_21R371_Restore.ipsw",
       "Watch7,5_10.0.2_21R371_Restore.ipsw",
       "de36159906b89b9944b8dc2459da028b36120256f5b4f8972d1691187ea93531", 3737531127},
  };
  // Compares whole rows, so a wrong hash, size or link fails even where the version is right.
  for (const Firmware& w : want) EXPECT_EQ(find(w.productType), w) << w.productType;
  EXPECT_EQ(rows.front().productType, "Watch1,1");
}

// Reading one record at a time gives the rows (or the failure text) of decoding the whole
// list and reducing it.
TEST(BuildCatalogTest, FromJsonMatchesDecodeThenReduce) {
  // The table does not say which bodies fail: json::decode decides, and the reader must agree,
  // down to the error text. In the body whose second version is the number 2, the first record is
  // good, yet no rows may come out. In the last body the unsigned 10.0 must not replace the signed
  // 9.0, so the row keeps the hash "ab" and the size 5.
  std::vector<std::string> cases = {
      "null",
      "[]",
      "{}",
      "",
      R"([{"version":"1"},{"version":2}])",
      R"([{"sources":[{"type":"ipsw","size":"12"}]}])",
      R"([{"version":"1"}] [)",
      R"([{"version":"1"},)",
      R"([null,{"version":"9.0","signed":["Watch6,1"],"sources":[{"type":"ipsw",)"
      R"("deviceMap":["Watch6,1","iPhone1,1"],"links":[{"url":"https://updates.cdn-apple.com/a/W.ipsw"}],)"
      R"("hashes":{"sha2-256":"ab"},"size":5}]},{"version":"10.0","signed":false,"sources":[{"type":)"
      R"("ipsw","deviceMap":["Watch6,1"],"links":[{"url":"https://updates.cdn-apple.com/b/W.ipsw"}]}]}])",
  };
  std::ifstream in(std::string(ORRELIN_SHARED_DIR) + "/data/watchos-catalog-2026-02-21.json",
                   std::ios::binary);
  // Without the file the cases written above still run, so this test is not skipped.
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    cases.push_back(text.str());
  }
  for (const std::string& c : cases) {
    std::vector<CatalogRecord> records;
    const Error e = json::decode(c, records);
    // Hands over the whole body as the last piece; write() is not used on this path.
    const Result<std::vector<Firmware>> rows = buildCatalogFromJson(c, parseFirmwareHosts(""));
    // Cut to 80 characters, so that a failure does not print the entire saved catalogue.
    const std::string shown = c.substr(0, 80);
    // Fatal, because the lines below read either the error or the value, and which of them is
    // there depends on this result.
    ASSERT_EQ(rows.ok(), e.ok()) << shown;
    if (!e.ok()) {
      EXPECT_EQ(rows.error().text(), e.text()) << shown;
      continue;
    }
    const std::vector<Firmware> want = buildCatalog(records, parseFirmwareHosts(""));
    // Covers type, version, signing and link in one comparison; the loop below adds members that
    // summary() leaves out.
    EXPECT_EQ(summary(rows.value()), summary(want)) << shown;
    // The summary check does not stop the test, so the sizes are checked fatally before both
    // vectors are read by the same index.
    ASSERT_EQ(rows.value().size(), want.size()) << shown;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(rows.value()[i].sha256, want[i].sha256) << shown;
      EXPECT_EQ(rows.value()[i].size, want[i].size) << shown;
      EXPECT_EQ(rows.value()[i].filename, want[i].filename) << shown;
    }
  }
}

}  // namespace
}  // namespace orrelin
