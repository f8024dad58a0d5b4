/*
 * Drives the catalogue cache through loadCatalog, findRow and the catalogue route, with a fake
 * HTTP client, fake tool processes and a fake clock, so that ages and limits pass without waiting.
 * The fixture tests make their requests one after another and check naming, expiry, failures, the
 * body cap and the route's JSON. The SharedFetchTest cases put a gate in front of the HTTP client:
 * requests on threads of their own pile up on one held fetch, the test waits until the participant
 * count has settled, and then opens the gate or ends some contexts. That order matters, because
 * with an open gate a fetch could land before the others had joined it.
 */
#include "catalog/catalog_cache.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/event.h"
#include "catalog/catalog_routes.h"
#include "support/fake_env.h"
#include "support/fake_http_client.h"
#include "support/route_call.h"

namespace orrelin {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpClient;

const char kUrl[] = "https://catalog.example/ios/watchOS/main.json";
// One record that yields two rows, as its deviceMap names two models. The map lists Watch6,2 first
// while the rows come out with Watch6,1 first, and only Watch6,1 is in "signed", so order and
// signing can both be told apart.
const char kCatalogue[] = R"([
  {"version":"10.0","build":"21R1","released":"2023-09-18","signed":["Watch6,1"],
   "sources":[{"type":"ipsw","deviceMap":["Watch6,2","Watch6,1"],
     "links":[{"url":"https://updates.cdn-apple.com/a/Watch6_10.0_Restore.ipsw"}],
     "hashes":{"sha2-256":"abc"},"size":7}]}])";
// Names Watch6,1 but not Watch6,2, so one listing covers both a named row and one that keeps its
// product type. The name starts after the fourth column and has spaces of its own; the first line
// ends in CRLF, and the carriage return must not end up in the name.
const char kDevices[] =
    "Watch6,1 n157sap 0x08 0x8301 Apple Watch Series 6 (40mm)\r\n"
    "iPhone1,1 m68ap 0x00 0x8900 iPhone 2G\n";

// Gives "productType=deviceName" in row order, so one comparison checks order and naming together.
// A row left unnamed reads "Watch6,2=Watch6,2".
std::vector<std::string> namesOf(const std::vector<Firmware>& rows) {
  std::vector<std::string> out;
  for (const Firmware& r : rows) out.push_back(r.productType + "=" + r.deviceName);
  return out;
}

class CatalogCacheTest : public ::testing::Test {
 protected:
  // The canned answer stays in force for later exchanges until a test replaces it, so a test that
  // needs nothing special can fetch at once.
  CatalogCacheTest() {
    http.respond(200, kCatalogue);
    addCatalogRoutes(routes, cache, GuardConfig{});
  }

  // GET /api/catalog as its route answers it.
  ResponseWriter getCatalog() const { return testing::callRoute(routes, "GET /api/catalog"); }

  // Counts the starts since the fixture was built; a test that loads more than once has to compare
  // with an earlier count.
  int toolRuns() const { return static_cast<int>(processes.starts().size()); }

  testing::FakeClock clock;
  testing::FakeProcessLauncher processes;
  ToolRunner tools{processes, realFileSystem(), "/opt/orrelin/bin"};
  FakeHttpClient http;
  // Holds references to http, tools and clock, so it must be declared after them: members are
  // destroyed in reverse order, and the cache then goes first.
  CatalogCache cache{CatalogDeps{http, tools, clock, kUrl, parseFirmwareHosts("")}};
  Router routes;
};

TEST_F(CatalogCacheTest, FetchesWithOnlyTheUserAgentAndNamesTheModels) {
  processes.script("irecovery --devices", testing::FakeRun{kDevices});
  const Result<std::vector<Firmware>> rows = cache.loadCatalog(Context::background());
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  // Watch6,2 is missing from the tool's listing, so nameModels leaves the name the row was built
  // with, its product type.
  EXPECT_EQ(namesOf(rows.value()), (std::vector<std::string>{"Watch6,1=Apple Watch Series 6 (40mm)",
                                                             "Watch6,2=Watch6,2"}));
  EXPECT_TRUE(rows.value()[0].isSigned);
  EXPECT_FALSE(rows.value()[1].isSigned);
  const auto calls = http.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.url, kUrl);
  EXPECT_EQ(calls[0].request.headers, (std::vector<std::pair<std::string, std::string>>{
                                          {"User-Agent", "Orrelin-Studio-Windows/0.1"}}));
  EXPECT_TRUE(calls[0].request.followRedirects);
  const auto starts = processes.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].program, "irecovery");
  EXPECT_EQ(starts[0].args, (std::vector<std::string>{"--devices"}));
}

TEST_F(CatalogCacheTest, KeepsTheListForAnHour) {
  const struct {
    std::chrono::seconds after;  // since the list was stored
    bool fetches;
  } cases[] = {{0s, false}, {3599s, false}, {3600s, true}};
  // The age test is a strict "less than": at 3599 s the list is still served, at exactly 3600 s it
  // is fetched again. Each case has its own clock, client and cache, so no stored list carries
  // over from the case before.
  for (const auto& c : cases) {
    testing::FakeClock caseClock;
    FakeHttpClient caseHttp;
    caseHttp.respond(200, kCatalogue);
    CatalogCache caseCache{CatalogDeps{caseHttp, tools, caseClock, kUrl, parseFirmwareHosts("")}};
    ASSERT_TRUE(caseCache.loadCatalog(Context::background()).ok());
    // The tool runner is the fixture's and shared by the cases, hence the difference rather than
    // the total.
    const int runsBefore = toolRuns();
    caseClock.advance(c.after);
    // The second answer is an empty list, so the row count shows where the rows came from: 2 from
    // the store, 0 from a new fetch. The naming runs even for an empty list, which is why a
    // refetch counts one more tool run.
    caseHttp.respond(200, "[]");
    const Result<std::vector<Firmware>> rows = caseCache.loadCatalog(Context::background());
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    EXPECT_EQ(caseHttp.calls().size(), c.fetches ? 2u : 1u) << c.after.count();
    EXPECT_EQ(toolRuns() - runsBefore, c.fetches ? 1 : 0) << c.after.count();
    EXPECT_EQ(rows->size(), c.fetches ? 0u : 2u) << c.after.count();
  }
}

TEST_F(CatalogCacheTest, AFailedFetchKeepsTheStoredList) {
  ASSERT_TRUE(cache.loadCatalog(Context::background()).ok());
  // Makes the stored list exactly too old. One step is enough for all the cases: a failed fetch
  // does not renew the stored time, so each later load finds the list stale and fetches again.
  clock.advance(kCatalogMaxAge);
  const struct {
    const char* name;
    int status;
    std::string body;
    Error clientError;
    std::string want;
  } cases[] = {
      {"404", 404, "[]", Error::none(), "каталог: HTTP 404"},
      {"204", 204, "", Error::none(), "каталог: HTTP 204"},
      {"301 not followed", 301, "", Error::none(), "каталог: HTTP 301"},
      {"client error unchanged", 0, "",
       Error(ErrorKind::kDeadline, "GET x: context deadline exceeded"),
       "GET x: context deadline exceeded"},
      {"not a list", 200, R"({"version":"1"})", Error::none(),
       "json: cannot unmarshal object into value of type list"},
      {"wrong member type", 200, R"([{"sources":[{"size":"1"}]}])", Error::none(),
       "json: cannot unmarshal string into field [0].sources[0].size of type int64"},
      {"truncated", 200, R"([{"version":"1")", Error::none(), "unexpected EOF"},
      {"empty", 200, "", Error::none(), "EOF"},
  };
  for (const auto& c : cases) {
    if (c.clientError) {
      http.fail(c.clientError);
    } else {
      http.respond(c.status, c.body);
    }
    const Result<std::vector<Firmware>> rows = cache.loadCatalog(Context::background());
    ASSERT_FALSE(rows.ok()) << c.name;
    EXPECT_EQ(rows.error().text(), c.want) << c.name;
    if (c.clientError) {
      EXPECT_EQ(rows.error(), c.clientError) << c.name;
    }
    // findRow does not look at the age, so the expired row can still be found. Version 10.0 shows
    // that it is the row from the first fetch.
    const std::optional<Firmware> kept = cache.findRow("Watch6,1");
    ASSERT_TRUE(kept.has_value()) << c.name;
    EXPECT_EQ(kept->version, "10.0") << c.name;
  }
}

TEST_F(CatalogCacheTest, BodyIsReadUpToThirtyTwoMebibytes) {
  // A list of records padded with blanks to the cap exactly: it decodes.
  std::string fits = std::string(kCatalogue);
  // Pads to 32 * 1024 * 1024 = 33554432 bytes. The blanks after the list are legal JSON
  // whitespace, and the text added beyond them is cut off before the decoder sees it.
  fits += std::string(kCatalogBodyCap - fits.size(), ' ');
  ASSERT_EQ(fits.size(), 33554432u);
  http.respond(200, fits + "garbage after the cap");
  Result<std::vector<Firmware>> rows = cache.loadCatalog(Context::background());
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  EXPECT_EQ(rows->size(), 2u);

  // The same value with its closing bracket one byte beyond the cap: the body ends early.
  std::string over = "[" + std::string(kCatalogBodyCap, ' ') + "]";
  // Without this step the list stored a moment ago would be returned and the second body never
  // fetched.
  clock.advance(kCatalogMaxAge);
  http.respond(200, over);
  rows = cache.loadCatalog(Context::background());
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().text(), "unexpected EOF");
}

// The decoder stops caring after the first complete value, so the text behind null is no fault. A
// null catalogue is stored as a list without rows, which is not the same as nothing stored: the
// second request is answered from it without another exchange.
TEST_F(CatalogCacheTest, NullIsAnEmptyCatalogueAndAnsweredAsAnEmptyList) {
  http.respond(200, "null trailing");
  for (int i = 0; i < 2; ++i) {  // fetched, then from the stored list
    const ResponseWriter w = getCatalog();
    EXPECT_EQ(w.status(), 200) << i;
    EXPECT_EQ(w.body(), "[]\n") << i;
    EXPECT_EQ(w.header("Content-Type"), "application/json; charset=utf-8");
  }
  EXPECT_EQ(http.calls().size(), 1u);
  EXPECT_EQ(cache.findRow("Watch6,1"), std::nullopt);
}

// In each case the fetch itself succeeds, and the load must too. The first case prints a complete
// listing and then fails: nameModels checks the run's error before it parses, so even good output
// is dropped.
TEST_F(CatalogCacheTest, NamingIsSkippedWhenTheToolFails) {
  const struct {
    const char* name;
    testing::FakeRun run;
    std::vector<std::string> existing;
  } cases[] = {
      {"exit status", testing::FakeRun{kDevices, Error("exit status 1")}, {}},
      {"tool missing", testing::FakeRun{kDevices}, {"idevice_id"}},
      {"start fails",
       testing::FakeRun{"", Error::none(), false, Error("fork/exec irecovery: permission denied")},
       {}},
      {"rejects the option",
       testing::FakeRun{"irecovery: unrecognized option '--devices'\n", Error("exit status 255")},
       {}},
  };
  for (const auto& c : cases) {
    testing::FakeProcessLauncher caseProcesses;
    caseProcesses.existing = c.existing;
    caseProcesses.script("irecovery --devices", c.run);
    ToolRunner caseTools{caseProcesses, realFileSystem(), "/opt/orrelin/bin"};
    // A new cache for each case starts with nothing stored; a shared one would answer from its
    // list and never run the tool again.
    CatalogCache caseCache{CatalogDeps{http, caseTools, clock, kUrl, parseFirmwareHosts("")}};
    const Result<std::vector<Firmware>> rows = caseCache.loadCatalog(Context::background());
    ASSERT_TRUE(rows.ok()) << c.name << ": " << rows.error().text();
    EXPECT_EQ(namesOf(rows.value()),
              (std::vector<std::string>{"Watch6,1=Watch6,1", "Watch6,2=Watch6,2"}))
        << c.name;
  }
}

TEST_F(CatalogCacheTest, RequestLimitIsFortyFiveSecondsOnTheClock) {
  clock.advance(1000s);  // the fake clock runs apart from the real one
  http.fail(Error(ErrorKind::kDeadline,
                  "GET https://catalog.example/ios/watchOS/main.json: "
                  "context deadline exceeded"));
  const ResponseWriter w = getCatalog();
  EXPECT_EQ(w.status(), 502);
  EXPECT_EQ(w.body(),
            "{\"error\":\"GET https://catalog.example/ios/watchOS/main.json: context deadline "
            "exceeded\"}\n");
  const auto calls = http.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The deadline seen by the client is that of the fetch's own context, which loadCatalog sets on
  // the injected clock: with the clock moved on by 1000 s it lies 1045 s after the clock's start.
  // A deadline taken from the real clock would not match.
  EXPECT_EQ(calls[0].deadline, clock.steadyNow() + 45s);
}

TEST_F(CatalogCacheTest, AnswersTheRowsAsJson) {
  const ResponseWriter w = getCatalog();
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(),
            R"([{"productType":"Watch6,1","deviceName":"Watch6,1","version":"10.0","build":"21R1",)"
            R"("released":"2023-09-18","signed":true,)"
            R"("url":"https://updates.cdn-apple.com/a/Watch6_10.0_Restore.ipsw",)"
            R"("filename":"Watch6_10.0_Restore.ipsw","sha256":"abc","size":7},)"
            R"({"productType":"Watch6,2","deviceName":"Watch6,2","version":"10.0","build":"21R1",)"
            R"("released":"2023-09-18","signed":false,)"
            R"("url":"https://updates.cdn-apple.com/a/Watch6_10.0_Restore.ipsw",)"
            R"("filename":"Watch6_10.0_Restore.ipsw","sha256":"abc","size":7}])"
            "\n");
  // The route's load also filled the store, so findRow has the rows without a fetch of its own.
  // The two rows differ only in model and signing.
  EXPECT_EQ(cache.findRow("Watch6,2")->isSigned, false);
  EXPECT_EQ(cache.findRow("Watch6,3"), std::nullopt);
}

// Bounds that only turn a hang into a failure; no test waits for them to pass.
constexpr auto kHang = 10s;

// Holds every exchange until opened, or until its context ends (failing then as the real
// client does); once opened, answers as the FakeHttpClient it wraps.
class GatedHttpClient final : public HttpClient {
 public:
  explicit GatedHttpClient(FakeHttpClient& inner) : inner_(inner) {}

  void open() { gate_.set(); }
  // Exchanges begun so far, held ones included.
  int begun() const {
    std::lock_guard lock(mu_);
    return begun_;
  }
  // Takes "at least n", so it returns at once when the exchanges have already begun. It gives
  // false only if the count is still short after kHang.
  bool waitBegun(int n) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kHang, [&] { return begun_ >= n; });
  }

  Result<HttpResponse> get(const Context& context, const HttpRequest& request,
                           const BodySink& sink) override {
    {
      // Counted before the wait at the gate, so that a held exchange shows up in begun(). The lock
      // is released before waiting; otherwise begun() and waitBegun() would block for as long as
      // the gate stays shut.
      std::lock_guard lock(mu_);
      ++begun_;
    }
    changed_.notify_all();
    // A false result means the context ended first. The error keeps the context's kind and puts
    // "GET <url>: " before its text, which the tests compare in full.
    if (!gate_.wait(context)) {
      const Error e = context.err();
      return Error(e.kind(), "GET " + request.url + ": " + e.text());
    }
    return inner_.get(context, request, sink);
  }

 private:
  FakeHttpClient& inner_;
  Event gate_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  int begun_ = 0;
};

using Outcome = std::future<Result<std::vector<Firmware>>>;

// A cache whose exchanges wait at a gate, with fakes of its own; requests run on threads of
// their own, each with its own context.
struct GatedCache {
  explicit GatedCache(const Clock& clock)
      : cache(CatalogDeps{gated, tools, clock, kUrl, parseFirmwareHosts("")}) {
    http.respond(200, kCatalogue);
    processes.script("irecovery --devices", testing::FakeRun{kDevices});
  }

  Outcome request(const Context& context) {
    // The async policy is needed: a deferred task would not start until get(), and wait_for would
    // never report it ready. The task holds its own copy of the context but only a pointer to this
    // object. The future's destructor waits for the task, so an Outcome declared after the
    // GatedCache is finished before the cache is destroyed.
    return std::async(std::launch::async, [this, context] { return cache.loadCatalog(context); });
  }
  // Waits until `n` requests take part in the fetch in flight.
  bool waitForParticipants(std::size_t n) const {
    const auto until = SteadyClock::now() + kHang;
    // Polls, as the cache signals no change of the count, and limits itself by the real clock
    // because the fake one stands still. It needs the exact count, so it serves for requests
    // leaving as well as joining, but could miss a value that is passed quickly; a closed gate
    // keeps the count steady.
    while (cache.fetchParticipants() != n) {
      if (SteadyClock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }
  int toolRuns() const { return static_cast<int>(processes.starts().size()); }

  FakeHttpClient http;
  GatedHttpClient gated{http};
  testing::FakeProcessLauncher processes;
  ToolRunner tools{processes, realFileSystem(), "/opt/orrelin/bin"};
  // Declared last: its initializer uses gated and tools, which must exist by then, and it is
  // destroyed before them.
  CatalogCache cache;
};

// Usable once for each Outcome, since get() empties the future. A request that hangs becomes the
// error "no answer" instead of blocking here.
Result<std::vector<Firmware>> outcomeOf(Outcome& o) {
  if (o.wait_for(kHang) != std::future_status::ready) return Error("no answer");
  return o.get();
}

TEST(SharedFetchTest, ConcurrentRequestsShareOneFetchAndOneNaming) {
  testing::FakeClock clock;
  GatedCache shared(clock);
  std::vector<Outcome> outcomes;
  for (int i = 0; i < 8; ++i) outcomes.push_back(shared.request(Context::background()));
  // All eight must have joined before the gate opens. A late one would find the stored list and
  // pass without having shared the fetch.
  ASSERT_TRUE(shared.waitForParticipants(8));
  shared.gated.open();
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const Result<std::vector<Firmware>> rows = outcomeOf(outcomes[i]);
    ASSERT_TRUE(rows.ok()) << i << ": " << rows.error().text();
    EXPECT_EQ(
        namesOf(rows.value()),
        (std::vector<std::string>{"Watch6,1=Apple Watch Series 6 (40mm)", "Watch6,2=Watch6,2"}))
        << i;
  }
  EXPECT_EQ(shared.gated.begun(), 1);
  EXPECT_EQ(shared.toolRuns(), 1);
  // The fetch has a limit of its own, although no request that took part had one.
  ASSERT_EQ(shared.http.calls().size(), 1u);
  EXPECT_EQ(shared.http.calls()[0].deadline, clock.steadyNow() + kCatalogRequestTimeout);
  // Needs no waiting: runFlight clears the flight under the lock before it publishes the outcome,
  // so whoever has an answer also sees the count at 0.
  EXPECT_EQ(shared.cache.fetchParticipants(), 0u);

  // Then from the store.
  Outcome later = shared.request(Context::background());
  EXPECT_TRUE(outcomeOf(later).ok());
  EXPECT_EQ(shared.gated.begun(), 1);
}

TEST(SharedFetchTest, ARequestThatEndsLeavesTheFetchToTheOthers) {
  enum class Leaver { kRunner, kWaiterGone, kWaiterOutOfTime };
  const struct {
    const char* name;
    Leaver leaver;
    const char* err;  // what the request that ends gets
  } cases[] = {
      // The runner's client goes: it still ends with the fetch, for the others.
      {"the runner's client goes", Leaver::kRunner, ""},
      {"a waiter's client goes", Leaver::kWaiterGone, kContextCanceled},
      {"a waiter's time runs out", Leaver::kWaiterOutOfTime, kContextDeadlineExceeded},
  };
  for (const auto& c : cases) {
    testing::FakeClock clock;
    GatedCache shared(clock);
    auto [runnerContext, runnerCancel] = withCancel(Context::background());
    Outcome runner = shared.request(runnerContext);
    // Once an exchange has begun, the first request is known to be the one running the fetch, and
    // the next can only be a waiter.
    ASSERT_TRUE(shared.gated.waitBegun(1)) << c.name;
    Outcome staying = shared.request(Context::background());
    ASSERT_TRUE(shared.waitForParticipants(2)) << c.name;

    if (c.leaver == Leaver::kRunner) {
      runnerCancel.cancel();
    } else {
      auto [context, cancel] = c.leaver == Leaver::kWaiterGone
                                   ? withCancel(Context::background())
                                   : withTimeout(Context::background(), clock, 50ms);
      Outcome leaving = shared.request(context);
      ASSERT_TRUE(shared.waitForParticipants(3)) << c.name;
      if (c.leaver == Leaver::kWaiterGone) {
        cancel.cancel();
      } else {
        // Ends the waiter's 50 ms context, while the fetch on the same clock still has 44.95 s
        // left.
        clock.advance(50ms);  // well within the fetch's own limit
      }
      const Result<std::vector<Firmware>> gone = outcomeOf(leaving);
      ASSERT_FALSE(gone.ok()) << c.name;
      EXPECT_EQ(gone.error().text(), c.err) << c.name;
    }
    // The runner's departure takes the count from 2 to 1, a waiter's from 3 to 2. In neither case
    // does it reach 0, the point at which leaveFlight would cancel the fetch.
    ASSERT_TRUE(shared.waitForParticipants(c.leaver == Leaver::kRunner ? 1 : 2)) << c.name;

    // The fetch was not stopped: once it lands, the requests still there get its list.
    shared.gated.open();
    // The runner is expected to succeed even when its own client has gone: its thread carries the
    // fetch through under the flight's context and returns the same rows.
    for (Outcome* o : {&runner, &staying}) {
      const Result<std::vector<Firmware>> rows = outcomeOf(*o);
      EXPECT_TRUE(rows.ok()) << c.name << ": " << rows.error().text();
    }
    EXPECT_EQ(shared.gated.begun(), 1) << c.name;
    EXPECT_TRUE(shared.cache.findRow("Watch6,1").has_value()) << c.name;
  }
}

TEST(SharedFetchTest, TheFetchStopsWhenEveryRequestHasGone) {
  testing::FakeClock clock;
  GatedCache shared(clock);
  auto [runnerContext, runnerCancel] = withCancel(Context::background());
  Outcome runner = shared.request(runnerContext);
  ASSERT_TRUE(shared.gated.waitBegun(1));
  auto [waiterContext, waiterCancel] = withCancel(Context::background());
  Outcome waiter = shared.request(waiterContext);
  ASSERT_TRUE(shared.waitForParticipants(2));
  waiterCancel.cancel();
  // Makes sure the waiter has been counted out, so that the runner is the last to go and its
  // departure is what cancels the fetch.
  ASSERT_TRUE(shared.waitForParticipants(1));
  runnerCancel.cancel();

  // The exchange was stopped although the fetch's own time had not run out.
  const Result<std::vector<Firmware>> stopped = outcomeOf(runner);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().text(), std::string("GET ") + kUrl + ": " + kContextCanceled);
  EXPECT_FALSE(outcomeOf(waiter).ok());
  // A failed fetch skips the naming, so the tool was never started.
  EXPECT_EQ(shared.toolRuns(), 0);
  EXPECT_EQ(shared.cache.findRow("Watch6,1"), std::nullopt);

  // The next request starts a fetch of its own.
  shared.gated.open();
  // The last leaver cleared the flight, so this request cannot join the cancelled one. The gate
  // stays open once set, and the second exchange passes straight through.
  Outcome next = shared.request(Context::background());
  const Result<std::vector<Firmware>> rows = outcomeOf(next);
  EXPECT_TRUE(rows.ok()) << rows.error().text();
  EXPECT_EQ(shared.gated.begun(), 2);
}

TEST(SharedFetchTest, ANamingCutShortWhenEveryRequestHasGoneIsNotKept) {
  testing::FakeClock clock;
  GatedCache shared(clock);
  // Replaces the listing scripted by GatedCache with a run that lasts until its context ends,
  // which holds the flight in its naming step.
  shared.processes.script("irecovery --devices", testing::FakeRun{.hangsUntilStopped = true});
  auto [runnerContext, runnerCancel] = withCancel(Context::background());
  Outcome runner = shared.request(runnerContext);
  shared.gated.open();
  ASSERT_TRUE(shared.processes.waitForStarts(1));  // the list has landed; the naming runs
  // The sole participant leaves, so the flight's context is cancelled and the tool run stops with
  // it. The rows were fetched well but are unnamed; runFlight sees the ended context and does not
  // store them. Waiting for the outcome next ensures that this decision has been made before
  // findRow looks.
  runnerCancel.cancel();
  (void)outcomeOf(runner);
  EXPECT_EQ(shared.cache.findRow("Watch6,1"), std::nullopt) << "an unnamed list was kept";

  // The next request fetches and names afresh.
  shared.processes.script("irecovery --devices", testing::FakeRun{kDevices});
  Outcome next = shared.request(Context::background());
  const Result<std::vector<Firmware>> rows = outcomeOf(next);
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  EXPECT_EQ(namesOf(rows.value()), (std::vector<std::string>{"Watch6,1=Apple Watch Series 6 (40mm)",
                                                             "Watch6,2=Watch6,2"}));
  EXPECT_EQ(shared.gated.begun(), 2);
}

TEST(SharedFetchTest, ARequestWhoseClientHasGoneStartsNoFetch) {
  testing::FakeClock clock;
  GatedCache shared(clock);
  auto [context, cancel] = withCancel(Context::background());
  cancel.cancel();
  // Called on the test's own thread, as nothing should reach the gate. With no fresh list stored,
  // loadCatalog returns the context's error before it creates a flight; a fresh list would have
  // been served even to a cancelled request.
  const Result<std::vector<Firmware>> rows = shared.cache.loadCatalog(context);
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().text(), kContextCanceled);
  EXPECT_EQ(shared.gated.begun(), 0);
  EXPECT_EQ(shared.toolRuns(), 0);
}

}  // namespace
}  // namespace orrelin
