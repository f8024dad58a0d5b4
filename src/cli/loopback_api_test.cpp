// The real API against a service that accepts and then says nothing, on the fake clock: each
// call waits the limit of its route, says once per route that the service is slow to answer,
// and then gives up as a service out of reach.
#include "cli/loopback_api.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "cli/call_limits.h"
#include "support/cli_fakes.h"
#include "support/fake_env.h"
#include "support/silent_listener.h"

namespace orrelin::cli {
namespace {

using namespace std::chrono_literals;

std::string slowNotice(const std::string& route, std::chrono::seconds limit) {
  return "Служба медленно отвечает: ответа на " + route + " нет уже 5 с; ждём не дольше " +
         std::to_string(limit.count()) + " с.\n";
}

TEST(LoopbackApi, ASilentServiceIsToldAboutOnceAndGivenUpAtTheRoutesLimit) {
  testing::SilentListener silent;
  // Answers its head, then nothing of the body it announced.
  testing::SilentListener stalled("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n[");
  testing::FakeConsole console;
  testing::FakeClock clock;
  LoopbackApi silentApi(parseServiceUrl(silent.url()).value(), "t", console, clock);
  LoopbackApi stalledApi(parseServiceUrl(stalled.url()).value(), "t", console, clock);

  const struct {
    LoopbackApi& api;
    const char* method;
    const char* path;
    std::chrono::seconds limit;
    bool told;  // the slow answer is told about (once per route)
  } calls[] = {
      {silentApi, "GET", "/api/job", 10s, true},
      {silentApi, "GET", "/api/job", 10s, false},
      {silentApi, "POST", "/api/cancel", 10s, true},
      {silentApi, "GET", "/api/status", 30s, true},
      {silentApi, "POST", "/api/choose", 30s, true},
      {silentApi, "POST", "/api/download", 30s, true},
      {silentApi, "POST", "/api/restore", 150s, true},
      {silentApi, "POST", "/api/restore/check", 150s, true},
      {stalledApi, "GET", "/api/catalog", 51s, true},
  };
  std::string told;
  for (const auto& c : calls) {
    const std::string route = std::string(c.method) + " " + c.path;
    SCOPED_TRACE(route);
    EXPECT_EQ(callLimit(c.method, c.path), c.limit);
    const SteadyClock::time_point start = clock.steadyNow();
    std::optional<Result<ApiAnswer>> answer;
    std::thread caller([&] {
      answer.emplace(std::string_view(c.method) == "GET" ? c.api.get(c.path)
                                                         : c.api.post(c.path, "{}"));
    });
    // The call waits: its deadline is set, and the notice's time when it is still to come.
    const bool waiting = clock.waitForAlarmAt(start + c.limit) &&
                         (!c.told || clock.waitForAlarmAt(start + kSlowNotice));
    EXPECT_TRUE(waiting);
    // The notice's time, then the deadline's, in order: the notice is written first.
    clock.advance(c.limit);
    caller.join();
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->ok()) << answer->value().status << " " << answer->value().body;
    EXPECT_TRUE(answer->error().is(ErrorKind::kUnavailable));
    const std::string port = std::to_string(&c.api == &silentApi ? silent.port() : stalled.port());
    EXPECT_EQ(answer->error().text(), "служба http://127.0.0.1:" + port + " не ответила на " +
                                          route + " за " + std::to_string(c.limit.count()) + " с");
    if (c.told) told += slowNotice(route, c.limit);
    EXPECT_EQ(console.errText(), told);
  }
  EXPECT_EQ(console.outText(), "");
}

}  // namespace
}  // namespace orrelin::cli
