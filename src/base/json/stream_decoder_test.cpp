// json::StreamDecoder against json::decode of the whole text: wherever the text is cut, the
// same record contents or the same failure text, in particular for faults that the reader
// places differently when it cannot look ahead (literals, long numbers, \u escapes) right
// after the long strings where a text may be cut; and only a few bytes wait between pieces.
#include <gtest/gtest.h>

#include <boost/describe/class.hpp>
#include <random>
#include <string>
#include <vector>

#include "base/json/decode.h"

namespace orrelin::json {

// Raw members are compared by their text (found by argument-dependent look-up, so declared
// here rather than in the unnamed namespace).
static void writeJson(Writer& w, const RawJson& raw) { w.string(raw.text); }

namespace {

struct Link {
  std::string url;
  bool preferred = false;
  std::optional<bool> active;
};
BOOST_DESCRIBE_STRUCT(Link, (), (url, preferred, active))
constexpr std::string_view jsonTypeName(const Link*) { return "Link"; }

struct Release {
  std::string version;
  std::vector<Link> links;
  std::map<std::string, std::string> hashes;
  std::int64_t size = 0;
  RawJson signedRaw;
};
BOOST_DESCRIBE_STRUCT(Release, (), (version, links, hashes, size, signedRaw))
constexpr std::string_view jsonTypeName(const Release*) { return "Release"; }
constexpr std::string_view jsonKey(const Release*, std::string_view member) {
  return member == "signedRaw" ? "signed" : member;
}

template <class T>
std::string contents(const T& value) {
  Writer w;
  writeJson(w, value);
  return w.text();
}

// The outcome of a decode as text: the failure's, or the contents'.
template <class T>
std::string outcome(const Error& e, const T& out) {
  return e ? "error: " + e.text() : "ok: " + contents(out);
}

std::string wholeOutcome(const std::string& doc) {
  std::vector<Release> out;
  const Error e = decode(doc, out);
  return outcome(e, out);
}

// `doc` written in the pieces that `cuts` (ascending offsets) make, the last one to finish().
std::string piecesOutcome(const std::string& doc, const std::vector<std::size_t>& cuts) {
  std::vector<Release> out;
  StreamDecoder<std::vector<Release>> decoder(out);
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    decoder.write(std::string_view(doc).substr(from, cut - from));
    from = cut;
  }
  const Error e = decoder.finish(std::string_view(doc).substr(from));
  return outcome(e, out);
}

// Every cut into two pieces, and the text one byte at a time.
void expectEveryCutAgrees(const std::string& doc) {
  const std::string whole = wholeOutcome(doc);
  for (std::size_t cut = 0; cut <= doc.size(); ++cut) {
    ASSERT_EQ(piecesOutcome(doc, {cut}), whole) << "cut at " << cut << " of " << doc;
  }
  std::vector<std::size_t> bytes(doc.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = i;
  ASSERT_EQ(piecesOutcome(doc, bytes), whole) << "bytewise: " << doc;
}

// A string long enough that the text may be cut inside it.
const std::string kLong = "https://updates.cdn-apple.com/2024/Watch7,1_10.6.1_21U580_Restore.ipsw";

TEST(JsonStreamDecoderTest, FaultsNearALongStringAreReportedAsInTheWholeText) {
  // Each is put after a long string, at every distance within the reader's look-ahead.
  const std::string tails[] = {
      "nul]",
      "nulx]",
      "nu,1]",
      "tru]",
      "truex]",
      "fals]",
      "falsy]",
      "n]",
      "-]",
      "-x]",
      "01]",
      "1.]",
      "1.e5]",
      "1e+]",
      "12345678901234567890.12345678901234567890x]",
      "123456789012345678901234567890123456789]",
      "-0.0000000000000000000000000000001e-400]",
      "\"\\u12y4\"]",
      "\"\\ux\"]",
      "\"\\ud800\\u0041\"]",
      "\"\\ud800x\"]",
      "\"\\udc00\"]",
      "\"\\ud83d\\ude00\"]",
      "\"\\q\"]",
      "\"a\x01\"]",
      "{\"a\" 1}]",
      "{\"a\":1,}]",
      "[1 2]]",
      "/*c*/1]",
      "1]x",
      "1",
      "\"open",
      "[[[[",
      "{\"version\":",
      "]",
  };
  for (const std::string& tail : tails) {
    for (std::size_t gap = 0; gap <= 40; gap += 4) {
      const std::string doc =
          "[{\"links\":[{\"url\":\"" + kLong + "\"}],\"x\":[" + std::string(gap, ' ') + tail + "}]";
      expectEveryCutAgrees(doc);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // And right before one, where the reader looks ahead into the string.
  const std::string values[] = {"nulx",
                                "nu",
                                "tru",
                                "1.",
                                "1.e5",
                                "-",
                                "01",
                                "1e+",
                                "0x1",
                                "\"\\u12y4\"",
                                "\"\\ud800x\"",
                                "12345678901234567890.1x",
                                "-0.0000000000000000000000000000001e-4x"};
  for (const std::string& value : values) {
    for (const std::size_t gap : {0, 1, 9, 30}) {
      expectEveryCutAgrees("[" + value + std::string(gap, ' ') + ",\"" + kLong + "\"]");
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(JsonStreamDecoderTest, WholeDocumentsAgreeWhereverCut) {
  const std::string docs[] = {
      "",
      "  \n\t",
      "nul",
      "null",
      "[]",
      "[" + std::string(200, ' ') + "]",
      "[{\"version\":\"" + kLong + "\"}] trailing \"" + kLong + "\" [",
      "[{\"version\":\"" + kLong + "\",\"size\":\"1\"},{\"size\":[1,]}]",
      "[{\"version\":\"" + kLong + "\",\"size\":\"1\"},{\"version\":true}]",
      "[{\"version\":\"" + kLong + "\\u00e9" + kLong + "\",\"VERSION\":null}]",
      "[{\"hashes\":{\"" + kLong + "\":\"" + kLong + "\",\"\xff\":\"a\xfe" + kLong + "\"}}]",
      "[{\"signed\":[\"" + kLong + "\",{\"k\":[1.50,\"" + kLong + "\\\"\"]}],\"size\":7}]",
      "[{\"version\":\"" + kLong + "\"}" + std::string(60, ' ') + "," + "{\"size\":1e2}]",
      "[{\"links\":[{\"url\":\"" + kLong + "\",\"active\":null,\"preferred\":tru}]}]",
      "[{\"unknown\":" + std::string(300, '[') + "\"" + kLong + "\"" + std::string(300, ']') + "}]",
  };
  for (const std::string& doc : docs) {
    expectEveryCutAgrees(doc);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Nesting beyond the limit, and just within it, after and around long strings.
  for (const std::size_t depth : {9999, 10000}) {
    const std::string doc = "[\"" + kLong + "\"," + std::string(depth, '[') + "\"" + kLong + "\"" +
                            std::string(depth, ']') + "]";
    const std::string whole = wholeOutcome(doc);
    for (const std::size_t cut : {std::size_t{60}, std::size_t{70}, doc.size() / 2, depth + 70,
                                  depth + 120, doc.size() - 1}) {
      EXPECT_EQ(piecesOutcome(doc, {cut}), whole) << depth << " cut at " << cut;
    }
  }
}

// Small catalogues with long links and random edits, cut at random places.
TEST(JsonStreamDecoderTest, RandomVariantsAgreeWhereverCut) {
  const std::string base = "[{\"version\":\"10.1\",\"links\":[{\"url\":\"" + kLong +
                           "\",\"preferred\":true,\"active\":null},{\"url\":\"" + kLong +
                           "?a=\\u0026b\"}],\"hashes\":{\"sha2-256\":\"" + std::string(64, 'c') +
                           "\"},\"size\":123456789,\"signed\":[\"Watch6,1\"]},{\"version\":\"9\"}]";
  const std::string tokens[] = {"{",    "}",    "[",    "]",
                                ",",    ":",    "\"",   "\\",
                                "nu",   "true", "1",    "-1.5",
                                "1e3",  " ",    "\xff", "\\u00e9",
                                "\\ud", "[[",   "}}",   "0000000000000000000000000000000000000.5"};
  std::mt19937 random(20260301);
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  int succeeded = 0;
  int failed = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string doc = base;
    for (std::size_t e = 1 + pick(2); e > 0; --e) {
      const std::size_t at = pick(doc.size());
      switch (pick(3)) {
        case 0:
          doc.erase(at, 1 + pick(3));
          break;
        case 1:
          doc.insert(at, tokens[pick(std::size(tokens))]);
          break;
        default:
          doc.replace(at, 1, tokens[pick(std::size(tokens))]);
          break;
      }
    }
    std::vector<std::size_t> cuts;
    for (std::size_t at = pick(40); at < doc.size(); at += 1 + pick(80)) cuts.push_back(at);
    const std::string whole = wholeOutcome(doc);
    ASSERT_EQ(piecesOutcome(doc, cuts), whole) << doc;
    (whole.starts_with("ok") ? succeeded : failed)++;
  }
  EXPECT_GT(succeeded, 300);
  EXPECT_GT(failed, 300);
}

TEST(JsonStreamDecoderTest, HoldsOnlyTheBytesAfterTheLastCut) {
  std::string doc = "[";
  for (int i = 0; i < 2000; ++i) {
    doc += "{\"version\":\"" + std::to_string(i) + "\",\"links\":[{\"url\":\"" + kLong +
           "\"}],\"size\":" + std::to_string(i * 1000) + "},";
  }
  doc += "null]";
  std::vector<Release> out;
  StreamDecoder<std::vector<Release>> decoder(out);
  constexpr std::size_t kPiece = 16 * 1024;
  std::size_t most = 0;
  for (std::size_t at = 0; at < doc.size(); at += kPiece) {
    decoder.write(std::string_view(doc).substr(at, kPiece));
    most = std::max(most, decoder.waiting());
  }
  EXPECT_FALSE(decoder.finish());
  ASSERT_EQ(out.size(), 2001u);
  EXPECT_EQ(out[1999].size, 1999000);
  EXPECT_EQ(out[1999].links.at(0).url, kLong);
  // What follows the last link of a piece where the text may be cut: a few records at most.
  EXPECT_LT(most, 1024u);
}

TEST(JsonStreamDecoderTest, NothingIsKeptOnceTheValueIsCompleteOrFaulty) {
  const struct {
    std::string head;
    std::string want;
  } cases[] = {
      {"[{\"version\":\"" + kLong + "\"}] ", "ok: [{\"version\":\"" + kLong +
                                                 "\",\"links\":[],\"hashes\":{},\"size\":0,"
                                                 "\"signed\":\"\"}]"},
      {"[{\"version\":\"" + kLong + "\"},]", "error: invalid JSON at offset " +
                                                 std::to_string(kLong.size() + 16) +
                                                 " (character \"]\"): syntax error"},
  };
  for (const auto& c : cases) {
    std::vector<Release> out;
    StreamDecoder<std::vector<Release>> decoder(out);
    decoder.write(c.head);
    for (int i = 0; i < 100; ++i) decoder.write("\"" + kLong + "\" [");
    EXPECT_TRUE(decoder.settled()) << c.head;
    EXPECT_EQ(decoder.waiting(), 0u) << c.head;
    const Error e = decoder.finish();
    EXPECT_EQ(outcome(e, out), c.want);
  }
}

}  // namespace
}  // namespace orrelin::json
