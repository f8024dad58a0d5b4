// How the catalogue cache reads a body while it arrives: decoded piece by piece up to the
// cap, and read to its end even once its value is complete or faulty, so that a transfer
// that breaks off fails the fetch whatever the bytes before the break said.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "catalog/build_catalog.h"
#include "catalog/catalog_cache.h"
#include "support/fake_env.h"
#include "support/fake_http_client.h"

namespace orrelin {
namespace {

using testing::FakeHttpClient;

// A record of the catalogue with a link of the default hosts, about 400 bytes.
std::string record(int n) {
  const std::string v = std::to_string(n);
  return R"({"version":"10.)" + v + R"(","build":"21U)" + v +
         R"(","released":"2024-09-16","signed":["Watch6,1"],"sources":[{"type":"ipsw",)"
         R"("deviceMap":["Watch6,1","Watch7,)" +
         v +
         R"("],"links":[{"url":)"
         R"("https://updates.cdn-apple.com/2024/fall/Watch_10.)" +
         v + R"(_Restore.ipsw","preferred":true}],"hashes":{"sha2-256":")" + std::string(64, 'a') +
         R"("},"size":)" + std::to_string(n * 1000 + 7) + "}]}";
}

// `n` records: bodies of many transport pieces.
std::string catalogue(int n) {
  std::string body = "[";
  for (int i = 0; i < n; ++i) body += (i > 0 ? "," : "") + record(i);
  return body + "]";
}

// The catalogue as the public endpoint served it on 2026-02-21, with its escapes and
// non-ASCII names, in pieces of many lengths.
TEST(CatalogReaderTest, TheSnapshotInPiecesGivesTheRowsOfTheWholeBody) {
  const std::string file =
      std::string(ORRELIN_SHARED_DIR) + "/data/watchos-catalog-2026-02-21.json";
  std::ifstream in(file, std::ios::binary);
  if (!in) GTEST_SKIP() << file << " is not there";
  std::stringstream text;
  text << in.rdbuf();
  const std::string body = text.str();
  const FirmwareHosts hosts = parseFirmwareHosts("");
  const Result<std::vector<Firmware>> whole = buildCatalogFromJson(body, hosts);
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  ASSERT_GT(whole->size(), 10u);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{61}, std::size_t{16384}}) {
    CatalogReader reader(hosts);
    for (std::size_t at = 0; at < body.size(); at += piece) {
      reader.write(std::string_view(body).substr(at, piece));
    }
    const Result<std::vector<Firmware>> rows = std::move(reader).finish();
    ASSERT_TRUE(rows.ok()) << piece << ": " << rows.error().text();
    EXPECT_EQ(rows.value(), whole.value()) << piece;
  }
}

class CatalogCacheFetchTest : public ::testing::Test {
 protected:
  Result<std::vector<Firmware>> fetch() {
    CatalogCache cache{CatalogDeps{http, tools, clock, "https://catalog.example/main.json",
                                   parseFirmwareHosts("")}};
    return cache.loadCatalog(Context::background());
  }

  testing::FakeClock clock;
  testing::FakeProcessLauncher processes;
  ToolRunner tools{processes, realFileSystem(), "/opt/orrelin/bin"};
  FakeHttpClient http;
};

TEST_F(CatalogCacheFetchTest, ABodyOfManyPiecesGivesTheRowsOfTheWholeBody) {
  const std::string body = catalogue(300);
  ASSERT_GT(body.size(), 6 * FakeHttpClient::kPiece);
  const Result<std::vector<Firmware>> whole = buildCatalogFromJson(body, parseFirmwareHosts(""));
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  ASSERT_EQ(whole->size(), 301u);

  http.respond(200, body + std::string(100000, ' ') + "[ never looked at");
  const Result<std::vector<Firmware>> rows = fetch();
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  EXPECT_EQ(rows.value(), whole.value());
}

TEST_F(CatalogCacheFetchTest, ATransferThatBreaksOffFailsTheFetchWhateverCameBefore) {
  const std::string complete = catalogue(60);
  const Error broken(ErrorKind::kFailed, "GET https://catalog.example/main.json: reset");
  const struct {
    const char* name;
    int status;
    std::string body;
  } cases[] = {
      {"a complete value, then more", 200, complete + std::string(50000, ' ')},
      {"a syntax fault in the first piece", 200, "[}" + complete},
      {"a wrong type in the first record", 200, R"([{"version":1},)" + complete.substr(1)},
      {"an answer that is not 200", 404, complete},
  };
  for (const auto& c : cases) {
    HttpResponse answer;
    answer.status = c.status;
    answer.body = c.body;
    http.twistNext(
        FakeHttpClient::Twist{.breakAfter = c.body.size() - 10, .error = broken, .answer = answer});
    const Result<std::vector<Firmware>> rows = fetch();
    ASSERT_FALSE(rows.ok()) << c.name;
    EXPECT_EQ(rows.error(), broken) << c.name;
  }
}

}  // namespace
}  // namespace orrelin
