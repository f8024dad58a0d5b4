// GET /api/catalog against the real binary, with the catalogue served by a local HTTPS
// server whose authority is made at test time and handed in with ORRELIN_CA_BUNDLE. What
// needs a clock (the hour the list is kept, the 45 s limit) is covered by the unit tests
// of the cache and the client; here, what needs the binary.
#include <chrono>
#include <memory>
#include <vector>

#include "e2e/catalog_fixture.h"

namespace orrelin::testing {
namespace {

TEST_F(CatalogTest, FetchesOnceNamesTheModelsAndAnswersTheSecondRequestFromTheStore) {
  TestInstall install;
  writeFileText(install.fakeDir() / "devices.out", kDevices);
  install.script("irecovery.devices", "cat devices.out\n");
  server.answer(kPath, ok(kCatalogue));
  ServiceProcess service(install, {"-native"}, env());
  ASSERT_TRUE(service.started());

  const HttpAnswer first = catalog(service);
  EXPECT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(first.body,
            R"j([{"productType":"Watch6,1","deviceName":"Apple Watch Series 6 (40mm)",)j"
            R"("version":"10.6.1","build":"21U580","released":"2024-09-16","signed":true,)"
            R"("url":"https://updates.cdn-apple.com/w/Watch_10.6.1_Restore.ipsw",)"
            R"("filename":"Watch_10.6.1_Restore.ipsw","sha256":"feed","size":3000000000},)"
            R"j({"productType":"Watch7,1","deviceName":"Apple Watch Series 9 (41mm)",)j"
            R"("version":"10.6.1","build":"21U580","released":"2024-09-16","signed":false,)"
            R"("url":"https://updates.cdn-apple.com/w/Watch_10.6.1_Restore.ipsw",)"
            R"("filename":"Watch_10.6.1_Restore.ipsw","sha256":"feed","size":3000000000}])"
            "\n");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, kPath);
  EXPECT_EQ(requests[0].header("User-Agent"), "Orrelin-Studio-Windows/0.1");
  EXPECT_EQ(requests[0].header("Accept"), std::nullopt);
  EXPECT_EQ(namingRuns(install), 1);

  server.answer(kPath, ok("[]"));  // would change the answer if it were fetched again
  const HttpAnswer second = catalog(service);
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(server.count(kPath), 1);
  EXPECT_EQ(namingRuns(install), 1);
}

TEST_F(CatalogTest, FailuresAnswer502AndAreNotStored) {
  TestInstall install;
  ServiceProcess service(install, {"-native"}, env());
  ASSERT_TRUE(service.started());
  const std::string get = "GET " + server.url(kPath) + ": ";
  const struct {
    const char* name;
    ScriptedAnswer answer;
    std::string want;  // the whole error, or its beginning when it ends in "*"
  } cases[] = {
      {"404", ScriptedAnswer{404, {}, "[]"}, "каталог: HTTP 404"},
      {"500", ScriptedAnswer{500, {}, ""}, "каталог: HTTP 500"},
      {"not a list of records", ok(R"({"records":[]})"),
       "json: cannot unmarshal object into value of type list"},
      {"a record of the wrong shape", ok(R"([{"deviceMap":"Watch6,1"}])"),
       "json: cannot unmarshal string into field [0].deviceMap of type list"},
      {"JSON cut short", ok(R"([{"version":"1")"), "unexpected EOF"},
      {"connection closed before the declared length",
       ScriptedAnswer{200, {}, R"([{"version":"1"}])", 100000}, get + "*"},
      {"over 32 MiB", ok("[" + std::string(std::size_t{32} << 20, ' ') + "]"), "unexpected EOF"},
  };
  int fetches = 0;
  for (const auto& c : cases) {
    server.answer(kPath, c.answer);
    const HttpAnswer a = catalog(service);
    ++fetches;
    EXPECT_EQ(a.status, 502) << c.name;
    const std::string text = textOf(parseObject(a.body), "error");
    if (c.want.ends_with("*")) {
      EXPECT_TRUE(text.starts_with(c.want.substr(0, c.want.size() - 1))) << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, c.want) << c.name;
    }
    EXPECT_EQ(server.count(kPath), fetches) << c.name << ": a failure must not be kept";
  }
  // null is an empty catalogue: stored, and answered as an empty list.
  server.answer(kPath, ok("null"));
  for (int i = 0; i < 2; ++i) {
    const HttpAnswer a = catalog(service);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "[]\n");
  }
  EXPECT_EQ(server.count(kPath), fetches + 1);
}

TEST_F(CatalogTest, FollowsTenRedirectsAndRefusesTheEleventh) {
  server.answer("/final", ok(kCatalogue));
  server.redirectChain("/ten", 10, "/final");
  server.redirectChain("/eleven", 11, "/final");
  TestInstall install;
  std::map<std::string, std::string> vars = env();

  vars["ORRELIN_CATALOG_URL"] = server.url("/eleven0");
  {
    ServiceProcess service(install, {"-native"}, vars);
    errorIs(catalog(service),
            "GET " + server.url("/eleven0") + ": Maximum (10) redirects followed");
  }
  EXPECT_EQ(server.count("/final"), 0);
  vars["ORRELIN_CATALOG_URL"] = server.url("/ten0");
  ServiceProcess service(install, {"-native"}, vars);
  const HttpAnswer a = catalog(service);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(names(a).size(), 2u);
  EXPECT_EQ(server.count("/final"), 1);
  for (const RecordedRequest& r : server.requests()) {
    EXPECT_EQ(r.header("User-Agent"), "Orrelin-Studio-Windows/0.1") << r.target;
  }
}

TEST_F(CatalogTest, AClientThatLeavesEndsTheFetch) {
  server.answer(kPath, ScriptedAnswer{.neverAnswer = true});
  TestInstall install;
  ServiceProcess service(install, {"-native"}, env());
  {
    RawConnection conn(service.port());
    conn.send("GET /api/catalog HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port()) +
              "\r\n\r\n");
    ASSERT_TRUE(server.waitForRequests(1));
  }  // the client goes away
  EXPECT_TRUE(server.waitForHangUps(1)) << "the service kept fetching for nobody";
  // Nothing was stored: the next request fetches afresh.
  server.answer(kPath, ok(kCatalogue));
  const HttpAnswer a = catalog(service);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(server.count(kPath), 2);
}

TEST_F(CatalogTest, ConcurrentRequestsShareOneFetchThatGoesOnWhenSomeLeave) {
  constexpr int kClients = 50;
  TestInstall install;
  writeFileText(install.fakeDir() / "devices.out", kDevices);
  install.script("irecovery.devices", "cat devices.out\n");
  ScriptedAnswer held = ok(kCatalogue);
  held.heldUntilReleased = true;
  server.answer(kPath, held);
  ServiceProcess service(install, {"-native"}, env());
  ASSERT_TRUE(service.started());

  std::vector<std::unique_ptr<RawConnection>> clients;
  const auto ask = [&] {
    clients.push_back(std::make_unique<RawConnection>(service.port()));
    clients.back()->send("GET /api/catalog HTTP/1.1\r\nHost: 127.0.0.1:" +
                         std::to_string(service.port()) + "\r\n\r\n");
  };
  // The first request begins the fetch; the others come while it is in flight.
  ask();
  ASSERT_TRUE(server.waitForRequests(1));
  for (int i = 1; i < kClients; ++i) ask();
  // Other routes answer meanwhile.
  EXPECT_EQ(call(service.port(), {.path = "/api/job"}).status, 200);
  // The later half leave, those that wait for the fetch and those still queued behind
  // them: the fetch goes on for the others. (That it also goes on when the request that
  // began it leaves, and stops once nobody waits, is shown below the HTTP layer, where
  // who waits can be seen.)
  for (int i = kClients / 2; i < kClients; ++i) clients[i]->close();
  server.release();
  for (int i = 0; i < kClients / 2; ++i) {
    const auto answer = clients[i]->readAnswer(false, std::chrono::seconds(20));
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->status, 200) << i << ": " << answer->body;
    EXPECT_EQ(names(*answer).size(), 2u) << i;
  }
  EXPECT_EQ(server.count(kPath), 1);
  EXPECT_EQ(namingRuns(install), 1);
}

TEST_F(CatalogTest, UntrustedServerFails) {
  if (underWine()) {
    // Without a CA file curl leaves the check to Schannel and the system's store, and Wine's
    // Schannel accepts any certificate there (an unknown authority, a wrong name).
    GTEST_SKIP() << "Wine's Schannel does not verify against the system's store";
  }
  server.answer(kPath, ok(kCatalogue));
  expectServerRefused("");
}

TEST_F(CatalogTest, ServerOfAnotherAuthorityThanTheCaFileFails) {
  server.answer(kPath, ok(kCatalogue));
  const HttpsTestServer other;  // an authority of its own
  expectServerRefused(other.caFile().string());
}

TEST_F(CatalogTest, OtherHostsAreRefused) {
  server.answer(kPath, ok(kCatalogue));
  TestInstall install;
  const HttpAnswer fake = [&] {
    ServiceProcess service(install, {"-native"}, env());
    return call(service.port(), {.path = "/api/catalog", .headers = {{"Host", "evil.example"}}});
  }();
  EXPECT_EQ(fake.status, 403);
  EXPECT_EQ(server.count(kPath), 0);
}

// Whether the process maps libcurl now.

}  // namespace
}  // namespace orrelin::testing
