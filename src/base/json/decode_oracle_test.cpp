// json::decode (which fills records as the reader's events arrive) against the tree oracle
// of the tests (which maps a whole parsed tree): the same record contents or the same failure
// text, for a table of awkward documents and for random variants of small catalogues.
#include <gtest/gtest.h>

#include <boost/describe/class.hpp>
#include <random>

#include "base/json/decode.h"
#include "support/json_tree_oracle.h"

namespace orrelin::json {

// Raw members are compared by their text.
void writeJson(Writer& w, const RawJson& raw);
// Written as one string rather than as nested JSON, so two raw texts that mean the same but are
// spelled differently still count as different.
void writeJson(Writer& w, const RawJson& raw) { w.string(raw.text); }
template <class T>
void writeJson(Writer& w, const Checked<T>&) {
  // Whatever a checked member holds is written as null, so the comparison covers such members by
  // the decode's outcome and failure text, not by their contents.
  w.null();
}

namespace {

// Reads its value from the events, and is compared by the record it keeps of them.
struct EventLog {
  // Only appended to, never cleared here: a log that starts with text keeps it in front of the new
  // events.
  std::string seen;
  void readJsonEvent(const Event& e) {
    // Indexed by the numeric value of Event::Step, so the names must stay in the order of its
    // enumerators.
    static constexpr const char* kSteps[] = {"scalar", "open", "key", "close"};
    // For [7] the steps logged are open@0, scalar@1 with the text 7, and close@0: an opening and
    // its closing carry the same depth. A false boolean shows as its kind without the word true.
    // The text is copied because the decoder reuses the buffers it may point into.
    seen += std::string(kSteps[static_cast<int>(e.step)]) + "@" + std::to_string(e.depth) + " " +
            std::string(kindName(e.value.kind)) + " " + (e.value.boolean ? "true " : "") +
            std::string(e.value.text) + ";";
  }
};
void writeJson(Writer& w, const EventLog& log) { w.string(log.seen); }

// Link and Source together have a field of each leaf type: string, integer, bool and optional
// bool.
struct Link {
  std::string url;
  bool preferred = false;
  std::optional<bool> active;
};
// Only the members listed here are fields. One left out of the list would be skipped as an unknown
// name when a document is decoded.
BOOST_DESCRIBE_STRUCT(Link, (), (url, preferred, active))
constexpr std::string_view jsonTypeName(const Link*) { return "Link"; }

// The nested level: failures inside its links and hashes have paths that run through lists,
// records and map names. Its notes member takes events, so passing events on is also tested deep
// inside other containers.
struct Source {
  std::string type;
  std::vector<std::string> deviceMap;
  std::vector<Link> links;
  std::map<std::string, std::string> hashes;
  std::int64_t size = 0;
  EventLog notes;
};
BOOST_DESCRIBE_STRUCT(Source, (), (type, deviceMap, links, hashes, size, notes))
constexpr std::string_view jsonTypeName(const Source*) { return "Source"; }

// The members cover the ways a value can be received: plain text, lists, a raw text, nested
// records, a map whose values are lists, and a checked value.
struct Release {
  std::string version;
  std::vector<std::string> deviceMap;
  RawJson signedRaw;
  std::vector<Source> sources;
  std::map<std::string, std::vector<std::int64_t>> extra;
  Checked<std::vector<Link>> checked;
};
BOOST_DESCRIBE_STRUCT(Release, (), (version, deviceMap, signedRaw, sources, extra, checked))
constexpr std::string_view jsonTypeName(const Release*) { return "Release"; }
// The key is signed, a C++ keyword that no member can be called, so it is mapped to signedRaw
// here. The other members keep their own names as keys.
constexpr std::string_view jsonKey(const Release*, std::string_view member) {
  return member == "signedRaw" ? "signed" : member;
}

// Comparing written text spares the test records an equality operator. The writeJson overloads
// above decide how raw, checked and event members count.
template <class T>
std::string contents(const T& value) {
  Writer w;
  writeJson(w, value);
  return w.text();
}

// Decodes `doc` both ways from copies of `start`; true when the two agree.
template <class T>
::testing::AssertionResult agree(const std::string& doc, const T& start, bool* succeeded) {
  // Both decoders start from the same contents, so a difference in what null, a missing member or
  // a repeated one leaves behind shows up in the result.
  T streamed = start;
  T mapped = start;
  const Error viaStream = decode(doc, streamed);
  const Error viaTree = oracle::decode(doc, mapped);
  // Set before the comparison, from the tree's outcome, so the caller gets a value even when the
  // two disagree.
  if (succeeded != nullptr) *succeeded = viaTree.ok();
  if (viaStream.ok() != viaTree.ok() || viaStream.text() != viaTree.text()) {
    return ::testing::AssertionFailure() << "doc " << doc << ": streamed '" << viaStream.text()
                                         << "', via tree '" << viaTree.text() << "'";
  }
  // Contents count only after success: a failed decode may leave part of the document behind, and
  // the two ways need not leave the same part.
  if (viaTree.ok() && contents(streamed) != contents(mapped)) {
    return ::testing::AssertionFailure() << "doc " << doc << ": streamed " << contents(streamed)
                                         << ", via tree " << contents(mapped);
  }
  return ::testing::AssertionSuccess();
}

// The same document read as a list of releases, and element by element (both ways).
::testing::AssertionResult eachAgrees(const std::string& doc) {
  // The plain decode into a vector is the reference that both element-by-element readings are held
  // to.
  std::vector<Release> whole;
  const Error wholeError = decode(doc, whole);
  std::vector<Release> streamed;
  std::vector<Release> mapped;
  Each<Release> intoStreamed;
  // The streaming decoder reports an element as done only when the next one starts or the list
  // closes, so after a failure the elements collected here may be fewer than those begun.
  intoStreamed.take = [&streamed](Release&& r) { streamed.push_back(std::move(r)); };
  Each<Release> intoMapped;
  intoMapped.take = [&mapped](Release&& r) { mapped.push_back(std::move(r)); };
  const Error viaStream = decode(doc, intoStreamed);
  const Error viaTree = oracle::decode(doc, intoMapped);
  // Past this check all three outcomes are equal, so wholeError.ok() below speaks for each of
  // them.
  if (viaStream != wholeError || viaTree != wholeError) {
    return ::testing::AssertionFailure()
           << "doc " << doc << ": element by element '" << viaStream.text() << "' and '"
           << viaTree.text() << "', whole '" << wholeError.text() << "'";
  }
  if (wholeError.ok() &&
      (contents(streamed) != contents(whole) || contents(mapped) != contents(whole))) {
    return ::testing::AssertionFailure()
           << "doc " << doc << ": element by element " << contents(streamed) << " and "
           << contents(mapped) << ", whole " << contents(whole);
  }
  return ::testing::AssertionSuccess();
}

// Old contents for a decode to meet. The streaming side clears a list when its array opens but
// does not clear a map, so an old entry such as k in extra can stand beside new ones.
Release prefilled() {
  Release r;
  r.version = "old";
  r.deviceMap = {"Watch1,1"};
  r.signedRaw.text = "true";
  r.sources.resize(1);
  r.sources[0].hashes["md5"] = "00";
  r.sources[0].links = {Link{"u", true, true}};
  r.extra["k"] = {1, 2};
  return r;
}

// Each document is decoded as a list of releases (empty and prefilled), as one source, and
// as a few plain types at the top.
template <class T>
void expectAgreement(const std::string& doc, const T& start) {
  // Does not stop the test, so one run reports each document and target type that disagrees.
  EXPECT_TRUE(agree(doc, start, nullptr));
}

// Most documents fit only some of these targets. The others are expected to end in a type
// mismatch, which compares the failure texts for a wrong type at the root.
void expectAgreementEverywhere(const std::string& doc) {
  expectAgreement(doc, std::vector<Release>{});
  expectAgreement(doc, std::vector<Release>{prefilled(), prefilled()});
  expectAgreement(doc, prefilled());
  expectAgreement(doc, Source{});
  // A raw text or an event log accepts any JSON type at the root, so only a syntax fault or an
  // early end can make these two fail.
  expectAgreement(doc, RawJson{});
  expectAgreement(doc, EventLog{"kept;"});
  expectAgreement(doc, std::string("kept"));
  expectAgreement(doc, std::int64_t{5});
  expectAgreement(doc, std::optional<bool>(true));
  expectAgreement(doc, std::map<std::string, std::string>{{"a", "b"}});
  // Lists directly inside a list: in [["a"],[1]] the wrong value is element 0 of element 1, so its
  // path has two indexes in a row.
  expectAgreement(doc, std::vector<std::vector<std::string>>{{"x"}});
}

#if defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer the documents nested ten thousand deep take tens of GB of its
// bookkeeping; this test runs on one thread, and the other builds cover the depth limit.
constexpr std::size_t kLongestDocumentChecked = 1000;
#else
// No string is longer than npos, so no document is skipped.
constexpr std::size_t kLongestDocumentChecked = std::string::npos;
#endif

TEST(JsonDecodeOracleTest, AgreesWithTheTreeOnAwkwardDocuments) {
  // The table runs from bare and cut-off values through single members to deep nesting. The last
  // rows sit around the limit of 10000 levels: 10001 brackets exceed it, while 9990 inside a list
  // and a record make 9992 and stay below. The key that begins with the bytes c5 bf (U+017F) still
  // reaches sources, through the case folding.
  const std::string docs[] = {
      "",
      " \n",
      "{",
      "[",
      "nul",
      "nulls",
      "[1",
      "-",
      "01",
      "1.",
      "1e",
      "0",
      "-0",
      "12 34",
      "1.0",
      "1e2",
      "-9223372036854775808",
      "9223372036854775807",
      "9223372036854775808",
      "123456789012345678901234567890",
      "true",
      "\"text\"",
      "\"\\ud800\"",
      "\"\\ud83d\\ude00\\u0000<>&\\u2028\"",
      "\"a\xff\xfe\xc0\xaf b\"",
      "null",
      "{}",
      "[]",
      "[[]]",
      "[{}]",
      "[null,{\"version\":\"x\"},null]",
      "[{\"version\":1",
      "[{\"version\":1}",
      "[{\"version\":1},]",
      "[{\"version\":1}] trailing [",
      "[{\"version\":\"1\"}] trailing",
      "[{\"version\":\"a\"}{\"version\":\"b\"}]",
      "[{\"VERSION\":\"a\",\"version\":\"b\",\"Version\":\"c\"}]",
      "[{\"version\":\"a\",\"version\":null}]",
      "[{\"version\":true,\"version\":\"fine\"}]",
      "[{\"version\":\"fine\",\"version\":true}]",
      "[{\"deviceMap\":[\"a\"],\"deviceMap\":[\"b\",\"c\"]}]",
      "[{\"deviceMap\":[\"a\",null,\"b\"]}]",
      "[{\"deviceMap\":null}]",
      "[{\"deviceMap\":\"a\"}]",
      "[{\"sources\":[{\"size\":1.0}]}]",
      "[{\"sources\":[{\"size\":-0}]}]",
      "[{\"sources\":[{\"size\":1E2}]}]",
      "[{\"sources\":[{\"size\":\"1\"},{\"size\":true}]}]",
      "[{\"sources\":[{\"size\":7},{\"size\":null}]}]",
      "[{\"sources\":{\"a\":1}}]",
      "[{\"sources\":[{\"hashes\":{\"a\":\"x\",\"a\":\"y\",\"A\":\"z\"}}]}]",
      "[{\"sources\":[{\"hashes\":{\"a\":{\"b\":1}}}]}]",
      "[{\"sources\":[{\"hashes\":{\"a\":\"x\"},\"hashes\":{\"b\":\"y\"}}]}]",
      "[{\"sources\":[{\"hashes\":{\"a\":null}}]}]",
      "[{\"sources\":[{\"hashes\":null}]}]",
      "[{\"sources\":[{\"hashes\":[]}]}]",
      "[{\"sources\":[{\"hashes\":{\"\xff\":\"v\",\"k\xe2\x84\xaa\":\"w\"}}]}]",
      "[{\"sources\":[{\"links\":[{\"active\":null},{\"active\":false},{\"active\":1}]}]}]",
      "[{\"sources\":[{\"links\":[{\"preferred\":null,\"active\":true,\"active\":null}]}]}]",
      "[{\"sources\":[{\"links\":[{\"url\":\"a\"}],\"links\":[]}]}]",
      "[{\"sources\":[{\"links\":[{\"url\":[\"a\"]}]}]}]",
      "[{\"sources\":[{},{\"links\":[{},{\"url\":{}}]}]}]",
      "[{\"signed\":{\"a\":[1,2.50,\"\\u00e9\\ud83d\\ude00\"],\"b\":null,\"c\":true}}]",
      "[{\"signed\":\"x\\u0000y<>&\\/\"}]",
      "[{\"signed\":\"\\ud800\"}]",
      "[{\"signed\":\"\\udc00x\"}]",
      "[{\"signed\":null}]",
      "[{\"signed\":-1.5e-7}]",
      "[{\"signed\":[],\"signed\":{}}]",
      "[{\"signed\":{\"\xff\":\"\xfe\"}}]",
      "[{\"signed\":[1,2}]",
      "[{\"signed\":[[[[{\"a\":[{}]}]]]]}]",
      "[{\"sources\":[{\"notes\":{\"a\":[1,\"x\",null,{}],\"b\":true},\"NOTES\":\"\\u00e9\"}]}]",
      "[{\"sources\":[{\"notes\":[[[\"\xff\"]]],\"notes\":-0.5e1,\"size\":1}]}]",
      "[{\"sources\":[{\"notes\":[1,2}]}]",
      "[{\"unknown\":{\"deep\":[[[{\"x\":1}]]]},\"version\":\"v\"}]",
      "[{\"unknown\":[1,,2],\"version\":\"v\"}]",
      "[{\"unknown\":\"\\ud800\",\"version\":\"v\"}]",
      "[{\"unknown\":\"\\x\",\"version\":\"v\"}]",
      "[{\"unknown\":/*c*/1}]",
      "[{\"extra\":{\"a\":[1,2],\"b\":null,\"a\":[3]}}]",
      "[{\"extra\":{\"a\":[1,2.5]}}]",
      "[{\"extra\":{\"a\":[1],\"b\":[\"x\"]}}]",
      "[{\"extra\":{\"a\":{}}}]",
      "[{\"checked\":[{\"url\":\"a\"},null,{\"active\":true}],\"version\":\"v\"}]",
      "[{\"checked\":[{\"url\":\"a\"}],\"checked\":[{\"url\":1}]}]",
      "[{\"checked\":null,\"CHECKED\":{}}]",
      "[{\"checked\":[{\"preferred\":\"yes\"}]}]",
      "[{\"\xc5\xbf"
      "ources\":[{\"\xe2\x84\xaa\":1,\"TYPE\":\"ipsw\"}]}]",
      "[{\"version\":\"v\"},{\"sources\":[{\"size\":9223372036854775808}]},{\"version\":5}]",
      "{\"type\":\"ipsw\",\"deviceMap\":[\"W\"],\"size\":3,\"links\":[{\"url\":\"u\"}]}",
      "{\"type\":\"ipsw\",\"size\":\"3\"} ,",
      "{\"a\":\"b\",\"c\":1}",
      "[[\"a\"],null,[null,\"b\"],[]]",
      "[[\"a\"],[1]]",
      "[{\"version\":\"v\"}",
      "[{\"version\":\"v\"},",
      "[{\"version\":\"v\"},{\"",
      "[{\"version\":\"v\"},{\"version\"",
      "[{\"version\":\"v\"},{\"version\":\"w",
      std::string(10001, '[') + std::string(10001, ']'),
      "[{\"unknown\":" + std::string(9990, '[') + std::string(9990, ']') + "}]",
      "[{\"signed\":" + std::string(9990, '[') + "1" + std::string(9990, ']') + "}]",
      "[{\"signed\":" + std::string(10001, '[') + std::string(10001, ']') + "}]",
      "[{\"sources\":[{\"notes\":" + std::string(9980, '[') + std::string(9980, ']') + "}]}]",
  };
  for (const std::string& doc : docs) {
    // With the limit of 1000 this drops just the deeply nested rows, each about 20000 bytes long;
    // the rest of the table is far shorter.
    if (doc.size() > kLongestDocumentChecked) continue;
    expectAgreementEverywhere(doc);
    EXPECT_TRUE(eachAgrees(doc));
  }
}

// Where filling as events arrive could report something else than mapping a finished tree:
// a syntax fault after a wrong type wins, and of two wrong types the first is reported.
TEST(JsonDecodeOracleTest, ReportsWhatTheTreeReports) {
  // In the second row the wrong type at offset 12 is met first, but finish() returns the reader's
  // fault before the handler's error, so the stray bracket at offset 15 is reported. In the row
  // with two version members the later, fitting one does not undo the failure. Paths start with
  // the type name when the root is a record, and with an index when it is a list.
  const std::pair<std::string, std::string> cases[] = {
      {R"([{"version":1)", "unexpected EOF"},
      {R"([{"version":1},])", "invalid JSON at offset 15 (character \"]\"): syntax error"},
      {R"([{"version":1},{"version":true}])",
       "json: cannot unmarshal number 1 into field [0].version of type string"},
      {R"([{"version":"v"},{"sources":[{},{"hashes":{"sha1":2}}]}])",
       "json: cannot unmarshal number 2 into field [1].sources[1].hashes.sha1 of type string"},
      {R"([{"version":true,"version":"fine"}])",
       "json: cannot unmarshal bool into field [0].version of type string"},
      {R"({"VERSION":["x"]})",
       "json: cannot unmarshal array into field Release.version of type string"},
      {R"({"extra":{"k":[1,{}]}})",
       "json: cannot unmarshal object into field Release.extra.k[1] of type int64"},
  };
  for (const auto& [doc, want] : cases) {
    std::vector<Release> list;
    Release one;
    // The first character picks the target, since the expected texts depend on whether the root is
    // a list or a single Release.
    EXPECT_EQ((doc[0] == '[' ? decode(doc, list) : decode(doc, one)).text(), want) << doc;
    // The target here is a list for each row, so the rows that hold an object compare the mismatch
    // at the root instead.
    EXPECT_TRUE(agree(doc, std::vector<Release>{}, nullptr));
  }
}

// Small catalogues with one to three random edits each.
TEST(JsonDecodeOracleTest, AgreesWithTheTreeOnRandomVariants) {
  // Names that Release lacks, such as build and released, exercise the skipping of unknown
  // members, and Version is matched by ignoring case.
  const std::string bases[] = {
      R"([{"version":"10.1","build":"21T1","deviceMap":["Watch6,1","Watch6,2"],"signed":["Watch6,1"],)"
      R"("sources":[{"type":"ipsw","deviceMap":["Watch6,1"],"links":[{"url":"https://a/x.ipsw","preferred":true,"active":null}],)"
      R"("hashes":{"sha1":"ab","sha2-256":"cd"},"size":123456789}]},{"version":"9.6","signed":true,"sources":[]}])",
      R"([{"Version":"8.0","released":"2021-09-20","signed":false,"extra":{"a":[1,-2,30]},)"
      R"("checked":[{"url":"c","preferred":false,"active":null}],)"
      R"("sources":[{"type":"ota","links":[{"url":"u","active":false},{"url":"v"}],"size":0,"notes":{"x":[null,1.5e3]}}]}])",
  };
  // Inserted at random these unbalance brackets and quotes, exceed the integer range, bring in a
  // byte that is not UTF-8 or a lone surrogate, or start a second size, signed or notes member.
  const std::string tokens[] = {
      "{",  "}",     "[",         "]",       ",",         ":",           "\"",
      "\\", "null",  "true",      "1",       "-1.5",      "1e3",         "99999999999999999999",
      " ",  "\xff",  "\\u00e9",   "\\ud800", "\"size\":", "\"signed\":", "[[",
      "}}", "\"x\"", "\"notes\":"};
  // The fixed seed makes a failure repeatable with the same standard library. The distribution's
  // algorithm is left to the library, so another one may produce other variants.
  std::mt19937 random(20260221);
  const auto pick = [&](std::size_t n) {
    // Gives 0 to n - 1. n must not be 0, because n - 1 would wrap around to the largest size_t.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  int succeeded = 0;
  int failed = 0;
  for (int n = 0; n < 4000; ++n) {
    std::string doc = bases[pick(std::size(bases))];
    const std::size_t edits = 1 + pick(3);
    // An edit can leave the text empty, for example a truncation at 0, and pick(doc.size()) needs
    // at least one byte, so the edits stop there.
    for (std::size_t e = 0; e < edits && !doc.empty(); ++e) {
      const std::size_t at = pick(doc.size());
      switch (pick(6)) {
        case 0:
          doc.erase(at, 1 + pick(3));
          break;
        case 1:
          doc.insert(at, tokens[pick(std::size(tokens))]);
          break;
        case 2:
          doc.replace(at, 1, tokens[pick(std::size(tokens))]);
          break;
        case 3:
          // Repeats up to 39 bytes from elsewhere in the text, which can produce duplicate members
          // and elements. A length of 0 leaves the text as it was.
          doc.insert(at, doc.substr(pick(doc.size()), pick(40)));
          break;
        case 4:
          // The cast matters because toupper is undefined for negative values other than EOF, and
          // an earlier edit may have inserted the byte ff. A raised letter in a key tests matching
          // without case; in true or null it is a syntax fault.
          doc[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(doc[at])));
          break;
        default:
          // Cuts the text off before byte `at`, as if the rest had never arrived.
          doc.resize(at);
          break;
      }
    }
    bool ok = false;
    // Stops at the first variant that disagrees; the message contains the document, so it can be
    // copied into the table above. Only this decode, into an empty list, feeds the two counters.
    ASSERT_TRUE(agree(doc, std::vector<Release>{}, &ok));
    ASSERT_TRUE(agree(doc, std::vector<Release>{prefilled()}, nullptr));
    ASSERT_TRUE(agree(doc, RawJson{}, nullptr));
    ASSERT_TRUE(eachAgrees(doc));
    (ok ? succeeded : failed)++;
  }
  // The variants reach both outcomes often enough to compare contents and texts.
  EXPECT_GT(succeeded, 300);
  // The counters add up to 4000. If a change to the bases, tokens or edits made nearly all
  // variants valid or nearly all broken, one of these checks would fail instead of the test
  // quietly covering less.
  EXPECT_GT(failed, 300);
}

}  // namespace
}  // namespace orrelin::json
