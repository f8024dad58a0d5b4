// The libcurl client against a local HTTPS server whose authority is made at test time.
#include <gtest/gtest.h>

#include <thread>

#include "base/env/http_client.h"
#include "base/utf8_path.h"
#include "support/fake_env.h"
#include "support/https_test_server.h"
#include "support/platform.h"
#include "support/temp_dir.h"

namespace orrelin {
namespace {

using namespace std::chrono_literals;
using testing::HttpsTestServer;
using testing::ScriptedAnswer;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(initHttpClients().ok()); }

  std::unique_ptr<HttpClient> client(std::optional<std::chrono::milliseconds> limit = {}) {
    Result<std::unique_ptr<HttpClient>> made =
        makeHttpClient({.exchangeLimit = limit, .extraCaFile = server.caFile()});
    EXPECT_TRUE(made.ok()) << made.error().text();
    return made.ok() ? std::move(made).value() : nullptr;
  }

  Result<HttpResponse> fetch(const std::string& path, std::size_t cap = 1 << 20,
                             const Context& context = Context::background()) {
    HttpRequest request;
    request.url = server.url(path);
    request.headers = {{"User-Agent", "test-agent/1"}};
    return getBody(*client(), context, request, cap);
  }

  std::string prefix(const std::string& path) { return "GET " + server.url(path) + ": "; }

  HttpsTestServer server;
};

TEST_F(HttpClientTest, GetsStatusLengthAndBodyWithOnlyTheCallersHeaders) {
  server.answer("/a", ScriptedAnswer{200, {{"X-Extra", "1"}}, "hello", std::nullopt, false});
  const Result<HttpResponse> r = fetch("/a?q=1");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->contentLength, 5);
  EXPECT_EQ(r->body, "hello");
  EXPECT_EQ(r->location, "");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/a?q=1");
  EXPECT_EQ(requests[0].header("User-Agent"), "test-agent/1");
  EXPECT_EQ(requests[0].header("Accept"), std::nullopt);
  EXPECT_EQ(requests[0].header("Accept-Encoding"), std::nullopt);
}

TEST_F(HttpClientTest, StatusesOtherThan200AreAnswersNotErrors) {
  const Result<HttpResponse> r = fetch("/unscripted");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "not found\n");
}

TEST_F(HttpClientTest, BodyCap) {
  const std::string body(100000, 'x');
  server.answer("/big", ScriptedAnswer{200, {}, body, std::nullopt, false});
  const struct {
    std::size_t cap;
    std::size_t want;
  } cases[] = {{0, 0}, {1, 1}, {99999, 99999}, {100000, 100000}, {100001, 100000}};
  for (const auto& c : cases) {
    const Result<HttpResponse> r = fetch("/big", c.cap);
    ASSERT_TRUE(r.ok()) << c.cap << ": " << r.error().text();
    EXPECT_EQ(r->body.size(), c.want) << c.cap;
    EXPECT_EQ(r->contentLength, 100000) << c.cap;
  }
}

TEST_F(HttpClientTest, SinkSeesTheHeadAndItsErrorAbortsUnchanged) {
  server.answer("/s", ScriptedAnswer{201, {}, std::string(300000, 'y'), std::nullopt, false});
  HttpRequest request;
  request.url = server.url("/s");
  std::size_t seen = 0;
  int pieces = 0;
  Result<HttpResponse> r = client()->get(Context::background(), request,
                                         [&](const HttpResponse& head, std::string_view piece) {
                                           EXPECT_EQ(head.status, 201);
                                           seen += piece.size();
                                           ++pieces;
                                           return Result<BodyStep>(BodyStep::kMore);
                                         });
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(seen, 300000u);
  EXPECT_GT(pieces, 1);

  const Error stop(ErrorKind::kUnavailable, "disk full");
  r = client()->get(Context::background(), request,
                    [&](const HttpResponse&, std::string_view) { return Result<BodyStep>(stop); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), stop);
}

TEST_F(HttpClientTest, FollowsTenRedirectsToAnyPathAndRefusesTheEleventh) {
  server.answer("/final", ScriptedAnswer{200, {}, "end", std::nullopt, false});
  server.redirectChain("/ten", 10, "/final");
  server.redirectChain("/eleven", 11, "/final");
  Result<HttpResponse> r = fetch("/ten0");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->body, "end");
  EXPECT_EQ(server.count("/final"), 1);

  r = fetch("/eleven0?token=secret");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrorKind::kFailed));
  EXPECT_EQ(r.error().text(), prefix("/eleven0") + "Maximum (10) redirects followed");
  EXPECT_EQ(server.count("/final"), 1);
  EXPECT_EQ(server.count("/eleven10"), 1);
}

TEST_F(HttpClientTest, HandsBackARedirectWithItsTargetResolved) {
  const struct {
    const char* location;
    std::string want;
  } cases[] = {
      {"/next?x=1", server.url("/next?x=1")},
      {"sibling", server.url("/dir/sibling")},
      {"https://updates.cdn-apple.com/a.ipsw", "https://updates.cdn-apple.com/a.ipsw"},
  };
  for (const auto& c : cases) {
    server.answer("/dir/r", testing::redirectTo(c.location));
    HttpRequest request;
    request.url = server.url("/dir/r");
    request.followRedirects = false;
    const Result<HttpResponse> r = getBody(*client(), Context::background(), request, 100);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->status, 302) << c.location;
    EXPECT_EQ(r->location, c.want) << c.location;
  }
  EXPECT_EQ(server.count("/next"), 0);
}

// CDNs send a short body with a redirect. Whatever its framing, and also when the sink
// stops at its first piece (as the download does for any answer but a 200), the target is
// handed back; an endless one does not keep the exchange going.
TEST_F(HttpClientTest, HandsBackARedirectWhateverItsBody) {
  const std::string html = "<html><body>Moved</body></html>\n";
  const struct {
    const char* name;
    ScriptedAnswer answer;
  } cases[] = {
      {"with a length", {.body = html}},
      {"in chunks", {.body = html, .chunked = true}},
      {"until the connection closes", {.body = html, .undeclaredLength = true}},
      {"without end", {.body = html, .endless = true}},
      {"longer than a piece", {.body = std::string(300000, 'y')}},
  };
  const struct {
    const char* name;
    BodyStep step;
  } sinks[] = {{"read to its end", BodyStep::kMore}, {"stopped at once", BodyStep::kEnough}};
  for (const auto& c : cases) {
    server.answer("/dir/r", testing::redirectTo("../next?x=1", c.answer));
    for (const auto& sink : sinks) {
      // An endless body read to its end never ends. Wine's Schannel does not report the
      // server's close_notify, so there a body until the close never ends either.
      if (c.answer.endless && sink.step == BodyStep::kMore) continue;
      if (c.answer.undeclaredLength && sink.step == BodyStep::kMore && testing::underWine()) {
        continue;
      }
      SCOPED_TRACE(std::string(c.name) + ", " + sink.name);
      HttpRequest request;
      request.url = server.url("/dir/r");
      request.followRedirects = false;
      const Result<HttpResponse> r = client()->get(Context::background(), request,
                                                   [&](const HttpResponse& head, std::string_view) {
                                                     EXPECT_EQ(head.status, 302);
                                                     return Result<BodyStep>(sink.step);
                                                   });
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(r->status, 302);
      EXPECT_EQ(r->location, server.url("/next?x=1"));
    }
  }
  EXPECT_EQ(server.count("/next"), 0);
}

TEST_F(HttpClientTest, ContextDeadlineEndsAnExchangeThatNeverAnswers) {
  server.answer("/hang", ScriptedAnswer{.neverAnswer = true});
  testing::FakeClock clock;
  const auto [context, cancel] = withTimeout(Context::background(), clock, 45s);
  // The time runs out once the request has arrived.
  std::thread timer([&] {
    EXPECT_TRUE(server.waitForRequests(1));  // the time runs out regardless: no hang
    clock.advance(45s);
  });
  const Result<HttpResponse> r = fetch("/hang?k=v", 100, context);
  timer.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrorKind::kDeadline));
  EXPECT_EQ(r.error().text(), prefix("/hang") + "context deadline exceeded");
  EXPECT_TRUE(server.waitForHangUps(1)) << "the connection was left open";
}

TEST_F(HttpClientTest, StopWakesTheWaitAtOnce) {
  server.answer("/hang", ScriptedAnswer{.neverAnswer = true});
  const auto [context, cancel] = withCancel(Context::background());
  std::thread canceller([&] {
    ASSERT_TRUE(server.waitForRequests(1));
    cancel.cancel();
  });
  const Result<HttpResponse> r = fetch("/hang", 100, context);
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrorKind::kCanceled));
  EXPECT_EQ(r.error().text(), prefix("/hang") + "context canceled");
  EXPECT_TRUE(server.waitForHangUps(1));
}

TEST_F(HttpClientTest, AContextThatEndedAlreadyStartsNothing) {
  const auto [context, cancel] = withCancel(Context::background());
  cancel.cancel();
  const Result<HttpResponse> r = fetch("/a", 100, context);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrorKind::kCanceled));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, ClientLimitCoversTheWholeExchange) {
  server.answer("/hang", ScriptedAnswer{.neverAnswer = true});
  HttpRequest request;
  request.url = server.url("/hang");
  // A shortened limit; the context has no deadline, so only the client's limit can end it.
  // Under a sanitizer the TLS handshake alone may outlast it: curl then says "Connection
  // timed out after ..." instead of "Operation timed out after ...".
  const Result<HttpResponse> r = getBody(*client(500ms), Context::background(), request, 100);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrorKind::kFailed));
  EXPECT_TRUE(r.error().text().starts_with(prefix("/hang"))) << r.error().text();
  EXPECT_NE(r.error().text().find(" timed out after "), std::string::npos) << r.error().text();
}

TEST_F(HttpClientTest, BodyCutShortFails) {
  server.answer("/cut", ScriptedAnswer{200, {}, "partial", 1000, false});
  const Result<HttpResponse> r = fetch("/cut");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrorKind::kFailed));
  EXPECT_TRUE(r.error().text().starts_with(prefix("/cut"))) << r.error().text();
}

TEST_F(HttpClientTest, UrlIsParsedOnceAndCheckedAsFetched) {
  HttpRequest request;
  request.url = "https://user:pw@LOCALHOST:" + std::to_string(server.port()) + "/p?secret=1";
  UrlParts seen;
  const Error refused(ErrorKind::kInvalid, "not allowed");
  request.checkUrl = [&](const UrlParts& parts) {
    seen = parts;
    return refused;
  };
  const Result<HttpResponse> r = getBody(*client(), Context::background(), request, 100);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), refused);
  EXPECT_EQ(seen.scheme, "https");
  EXPECT_EQ(seen.host, "LOCALHOST");
  EXPECT_EQ(seen.port, std::to_string(server.port()));
  EXPECT_EQ(seen.path, "/p");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, Failures) {
  const struct {
    std::string url;
    ErrorKind kind;
    std::string text;  // the whole text, or its beginning when it ends in "*"
  } cases[] = {
      {"not a url?secret", ErrorKind::kInvalid, "GET: invalid URL: Bad scheme"},
      {"https://bad host/?secret", ErrorKind::kInvalid, "GET: invalid URL: Bad hostname"},
      {"ftp://localhost/x", ErrorKind::kFailed, "GET ftp://localhost/x: *"},
      {"https://127.0.0.1:1/x?secret", ErrorKind::kFailed, "GET https://127.0.0.1:1/x: *"},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = c.url;
    const Result<HttpResponse> r = getBody(*client(), Context::background(), request, 100);
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_TRUE(r.error().is(c.kind)) << c.url << ": " << r.error().text();
    if (c.text.ends_with("*")) {
      EXPECT_TRUE(r.error().text().starts_with(c.text.substr(0, c.text.size() - 1)))
          << r.error().text();
    } else {
      EXPECT_EQ(r.error().text(), c.text);
    }
    EXPECT_EQ(r.error().text().find("secret"), std::string::npos) << r.error().text();
  }
}

TEST_F(HttpClientTest, TheTestAuthorityIsNeededAndAddedToTheSystemStore) {
  if (testing::underWine()) {
    GTEST_SKIP() << "Wine's Schannel does not verify a server's chain against the system "
                    "store (it accepts any certificate when no CA file is given)";
  }
  server.answer("/a", ScriptedAnswer{200, {}, "ok", std::nullopt, false});
  Result<std::unique_ptr<HttpClient>> plain = makeHttpClient({});
  ASSERT_TRUE(plain.ok());
  HttpRequest request;
  request.url = server.url("/a");
  const Result<HttpResponse> r = getBody(*plain.value(), Context::background(), request, 100);
  ASSERT_FALSE(r.ok()) << "the system store trusted a certificate made by the test";
  EXPECT_TRUE(r.error().text().starts_with(prefix("/a"))) << r.error().text();
  EXPECT_TRUE(server.requests().empty());
}

// A server named by its address, with the test's authority: OpenSSL finds the address among
// the certificate's entries; curl's Schannel back-end compares host names only, and the
// failure says to name the server by a host name.
TEST_F(HttpClientTest, AServerNamedByItsAddress) {
  server.answer("/a", ScriptedAnswer{200, {}, "ok", std::nullopt, false});
  HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/a";
  const Result<HttpResponse> r = getBody(*client(), Context::background(), request, 100);
#ifdef _WIN32
  ASSERT_FALSE(r.ok()) << "Schannel now checks address entries: the note is out of date";
  EXPECT_NE(r.error().text().find("назовите сервер в ссылке его именем, например localhost"),
            std::string::npos)
      << r.error().text();
  EXPECT_TRUE(server.requests().empty());
#else
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->body, "ok");
#endif
}

TEST_F(HttpClientTest, BadCaFilesFailWhenTheClientIsMade) {
  testing::TempDir dir;
  testing::writeFileText(dir.path() / "empty.pem", "no certificate here\n");
  std::filesystem::create_directory(dir.path() / "folder.pem");
  const struct {
    std::filesystem::path file;
    std::string text;
  } cases[] = {
      {dir.path() / "missing.pem",
       "CA bundle " + utf8Path(dir.path() / "missing.pem") + ": cannot be read"},
      {dir.path() / "empty.pem",
       "CA bundle " + utf8Path(dir.path() / "empty.pem") + ": no PEM certificate in it"},
      {dir.path() / "folder.pem",
       "CA bundle " + utf8Path(dir.path() / "folder.pem") + ": not a regular file"},
  };
  for (const auto& c : cases) {
    const Result<std::unique_ptr<HttpClient>> made = makeHttpClient({.extraCaFile = c.file});
    ASSERT_FALSE(made.ok()) << c.file;
    EXPECT_EQ(made.error().text(), c.text);
  }
}

}  // namespace
}  // namespace orrelin
