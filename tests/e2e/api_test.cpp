// The local API surface of the real binary: guard, router, answer conventions, job routes
// and the header time limit.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstring>

#include "support/raw_http.h"
#include "support/service_process.h"

namespace orrelin::testing {
namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The job before any job ran, as the body's bytes (its members in this order) and as JSON.
constexpr char kEmptyJob[] =
    "{\"kind\":\"\",\"state\":\"\",\"message\":\"\",\"progress\":0,\"total\":0,"
    "\"startedAt\":\"\",\"log\":\"\"}\n";

// A parse error fails the test without ending it. The value returned is then null, so a comparison
// with an expected object fails as well instead of throwing.
boost::json::value parseJson(const std::string& body) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(body, ec);
  EXPECT_FALSE(ec) << "not JSON: " << body;
  return v;
}

// Parsed once, on first use. Equality of JSON objects ignores the order of members, so only a
// comparison with the bytes of kEmptyJob pins that order.
const boost::json::value& emptyJob() {
  static const boost::json::value job = boost::json::parse(kEmptyJob);
  return job;
}

// GoogleTest builds a new fixture for each test, so every test here has its own install and its
// own service process. TearDown fails a test if the service wrote anything at all to its standard
// error; a file that does not exist passes.
class ApiTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Sanitizer reports of the service land here.
    if (std::filesystem::exists(install.serviceStderr())) {
      EXPECT_EQ(readFileText(install.serviceStderr()), "");
    }
  }

  // The order of these members matters: the service is started from the install, the port is read
  // from the service, and the host is built from the port.
  TestInstall install;
  ServiceProcess service{install};
  std::string port = std::to_string(service.port());
  std::string host = "127.0.0.1:" + port;
};

void expectNoCors(const HttpAnswer& a) {
  for (const auto& [k, v] : a.headers) {
    // rfind with position 0 can match only at the start, so this is a prefix test: 0 means that
    // the header name begins with the prefix.
    EXPECT_NE(k.rfind("Access-Control-", 0), 0u) << k;
  }
}

TEST_F(ApiTest, JobBeforeAnyJobAndItsHeadForm) {
  HttpAnswer a = call(service.port(), {.path = "/api/job"});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(parseJson(a.body), emptyJob());
  EXPECT_EQ(a.body, kEmptyJob);  // members in this order, one closing line feed
  expectNoCors(a);

  // HEAD must announce the length of the body that GET sends, closing line feed included, while
  // sending none of it.
  a = call(service.port(), {.method = "HEAD", .path = "/api/job"});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Length"), std::to_string(std::strlen(kEmptyJob)));
  EXPECT_EQ(a.body, "");

  a = call(service.port(), {.path = "/api/job?poll=1"});
  EXPECT_EQ(parseJson(a.body), emptyJob());
}

// These requests carry neither token nor Origin, yet get 405 or 404 instead of the guard's 403, so
// the route and method are settled first. A trailing slash makes a different path, and the 404
// rows expect no Allow value.
TEST_F(ApiTest, RouterAnswersBeforeTheGuard) {
  struct Case {
    std::string method, path;
    int status;
    std::string allow;
  };
  const Case cases[] = {
      {"GET", "/api/cancel", 405, "POST"},
      {"PUT", "/api/cancel", 405, "POST"},
      {"POST", "/api/job", 405, "GET, HEAD"},
      {"DELETE", "/api/job", 405, "GET, HEAD"},
      {"GET", "/api/nothing", 404, ""},
      {"GET", "/api/job/", 404, ""},
      {"GET", "/", 404, ""},
  };
  for (const Case& c : cases) {
    const HttpAnswer a = call(service.port(), {.method = c.method, .path = c.path});
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(a.header("Allow"), c.allow) << c.method << " " << c.path;
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
  }
}

// Sends one POST to /api/cancel per row and tells by the status how far it came: 403 is the
// guard's refusal, 400 comes from the handler, which has no operation to cancel. A row that passes
// therefore changes nothing in the service.
TEST_F(ApiTest, SessionGuardMatrix) {
  const std::string token = service.token();
  std::string upper = token;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string origin = "http://" + host;
  struct Case {
    std::string name;
    Headers headers;
    int status;
  };
  // The Origin has to match the Host of the same request exactly: localhost passes when both name
  // it, but not as Origin alone. Matching is not enough by itself, as the rows with a foreign host
  // and without a port show. The prefix row cuts the token at 47 characters, so it tests a prefix
  // only while tokens are longer than that.
  const Case cases[] = {
      {"no token", {{"Origin", origin}}, 403},
      {"empty token", {{"X-Orrelin-Token", ""}, {"Origin", origin}}, 403},
      {"wrong token", {{"X-Orrelin-Token", std::string(48, 'a')}, {"Origin", origin}}, 403},
      {"token prefix", {{"X-Orrelin-Token", token.substr(0, 47)}, {"Origin", origin}}, 403},
      {"upper-case token", {{"X-Orrelin-Token", upper}, {"Origin", origin}}, 403},
      {"no origin", {{"X-Orrelin-Token", token}}, 403},
      {"origin localhost",
       {{"X-Orrelin-Token", token}, {"Origin", "http://localhost:" + port}},
       403},
      {"origin trailing slash", {{"X-Orrelin-Token", token}, {"Origin", origin + "/"}}, 403},
      {"origin https", {{"X-Orrelin-Token", token}, {"Origin", "https://" + host}}, 403},
      {"origin null", {{"X-Orrelin-Token", token}, {"Origin", "null"}}, 403},
      {"passes", {{"X-Orrelin-Token", token}, {"Origin", origin}}, 400},
      {"header names in any case", {{"x-orrelin-token", token}, {"ORIGIN", origin}}, 400},
      {"second token value ignored",
       {{"X-Orrelin-Token", token}, {"X-Orrelin-Token", "x"}, {"Origin", origin}},
       400},
      {"localhost host and origin",
       {{"Host", "localhost:" + port},
        {"X-Orrelin-Token", token},
        {"Origin", "http://localhost:" + port}},
       400},
      {"foreign host with matching origin",
       {{"Host", "evil.example:" + port},
        {"X-Orrelin-Token", token},
        {"Origin", "http://evil.example:" + port}},
       403},
      {"host without port",
       {{"Host", "127.0.0.1"}, {"X-Orrelin-Token", token}, {"Origin", "http://127.0.0.1"}},
       403},
  };
  for (const Case& c : cases) {
    const HttpAnswer a =
        call(service.port(), {.method = "POST", .path = "/api/cancel", .headers = c.headers});
    EXPECT_EQ(a.status, c.status) << c.name;
    expectNoCors(a);
    // Every refusal has the same body, so the answer does not tell which check failed.
    if (c.status == 403) {
      EXPECT_EQ(a.body, "invalid local session\n") << c.name;
      EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8") << c.name;
      EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff") << c.name;
    } else {
      // The message says that there is no active operation. The double braces make an object with
      // one member; a single pair would become an array of two strings.
      const boost::json::value want = {{"error", "нет активной операции"}};
      EXPECT_EQ(parseJson(a.body), want) << c.name;
      EXPECT_EQ(a.header("Content-Type"), "application/json; charset=utf-8") << c.name;
    }
  }
}

TEST_F(ApiTest, OpenRoutesNeedNoSessionButTheirOwnHost) {
  EXPECT_EQ(call(service.port(), {.path = "/api/job"}).status, 200);
  EXPECT_EQ(
      call(service.port(), {.path = "/api/job", .headers = {{"Host", "localhost:" + port}}}).status,
      200);
  // A route that needs no token still has its Host checked, and refuses with the same text as the
  // session guard.
  const HttpAnswer rebound =
      call(service.port(), {.path = "/api/job", .headers = {{"Host", "attacker.example:" + port}}});
  EXPECT_EQ(rebound.status, 403);
  EXPECT_EQ(rebound.body, "invalid local session\n");
}

TEST_F(ApiTest, HeaderTimeLimitClosesOnlyTheSlowConnection) {
  RawConnection slow(service.port());
  // The blank line that ends a header is never sent, so the service keeps waiting for the rest.
  slow.send("GET /api/job HTTP/1.1\r\nHost: " + host + "\r\n");  // half a header
  const auto start = std::chrono::steady_clock::now();

  // Meanwhile another connection is served, several times.
  RawConnection other(service.port());
  for (int i = 0; i < 3; ++i) {
    other.send("GET /api/job HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    const auto a = other.readAnswer(false, 10s);
    ASSERT_TRUE(a);
    EXPECT_EQ(parseJson(a->body), emptyJob());
  }
  // The 10 s limit itself is the behaviour under test here.
  ASSERT_TRUE(slow.waitClosed(20s));
  const auto waited = std::chrono::steady_clock::now() - start;
  // The clock here starts after the half header was sent, so the measured time can fall a little
  // short of the limit; the bound of 9 s leaves room for that.
  EXPECT_GT(waited, 9s);

  // The other connection, idle since, is still open and served.
  other.send("GET /api/job HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  // This connection sent nothing while the slow one ran out of time, so the answer shows that the
  // limit on an unfinished header did not close a connection waiting between requests.
  const auto again = other.readAnswer(false, 10s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

}  // namespace
}  // namespace orrelin::testing
