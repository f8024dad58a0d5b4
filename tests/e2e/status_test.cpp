// GET /api/status against the real binary with fake device tools.
#include "e2e/status_fixture.h"

namespace orrelin::testing {
namespace {

// Escapes line feeds only, which is enough for kDfuQuery. Text with quotes, backslashes or other
// control characters would come out as invalid JSON.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

TEST_F(StatusTest, NoWatch) {
  const HttpAnswer a = status();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(a.body, std::string("{\"device\":null,\"hint\":\"") + kNoWatchHint +
                        "\",\"selectedIPSW\":\"\"}\n");
  // The order matters: recovery modes are asked for first, then normal mode. With no identifier
  // listed, ideviceinfo has nothing to ask about and must not run.
  const auto calls = install.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"irecovery", "-q"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"idevice_id", "-l"}));
}

TEST_F(StatusTest, TheUsbBusDecidesWhichToolsRun) {
  // Every tool would answer; the bus shows what could be there.
  serve("irecovery.q", kDfuQuery);
  install.script("idevice_id.l", "out 00008301-001A2C3D4E5F602E\n");
  serve("ideviceinfo.u", kWatchInfo);
  const std::string noWatch =
      std::string("{\"device\":null,\"hint\":\"") + kNoWatchHint + "\",\"selectedIPSW\":\"\"}\n";
  // Each case pairs what the bus shows with the exact list of tools that may run. An empty list
  // means that the answer comes from the bus alone, although every tool here is scripted to report
  // a watch.
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> bus;
    std::vector<std::string> tools;  // the tools that ran, in order
    std::string hint;                // "" for the no-watch answer, checked whole
  } cases[] = {
      {"nothing on the bus", {}, {}, ""},
      {"another maker's device", {{0x1d6b, 0x0002}}, {}, ""},
      {"a device in normal mode only",
       {{0x05ac, 0x12a8}},
       {"idevice_id", "ideviceinfo"},
       "Для восстановления переведите часы в DFU или Recovery"},
      {"a device in Recovery", {{0x05ac, 0x1281}}, {"irecovery"}, "Recovery/DFU обнаружен"},
  };
  // One service answers for all the cases, so a bus reading kept from an earlier poll would fail a
  // later case.
  for (const auto& c : cases) {
    install.showOnUsbBus(c.bus);
    // The call log grows over the whole test. Only the entries from this index on belong to the
    // current case.
    const std::size_t before = install.calls().size();
    const HttpAnswer a = status();
    EXPECT_EQ(a.status, 200) << c.name;
    if (c.hint.empty()) {
      EXPECT_EQ(a.body, noWatch) << c.name;
    } else {
      EXPECT_EQ(textOf(parseObject(a.body), "hint"), c.hint) << c.name << ": " << a.body;
    }
    std::vector<std::string> ran;
    const auto calls = install.calls();
    for (std::size_t i = before; i < calls.size(); ++i) ran.push_back(calls[i][0]);
    EXPECT_EQ(ran, c.tools) << c.name;
  }
}

// The ECID is passed on as the tool wrote it, leading zeros included (0x001a...), unlike in normal
// mode, where it is made from a decimal number.
TEST_F(StatusTest, ReadyDfuWatch) {
  serve("irecovery.q", kDfuQuery);
  const HttpAnswer a = status();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body,
            "{\"device\":{\"productType\":\"Watch6,1\",\"model\":\"n157sap\",\"mode\":"
            "\"DFU\",\"ecid\":\"0x001a2c3d4e5f602e\",\"raw\":" +
                quoted(kDfuQuery) +
                ",\"ready\":true},\"hint\":\"Recovery/DFU обнаружен\","
                "\"selectedIPSW\":\"\"}\n");
}

TEST_F(StatusTest, NormalModeWatch) {
  install.script("idevice_id.l", "out 00008301-001A2C3D4E5F602E\n");
  serve("ideviceinfo.u", kWatchInfo);
  const HttpAnswer a = status();
  // The ECID here is UniqueChipID turned from decimal to hexadecimal, hence 0x1a2c... without
  // padding. The raw field stays empty and ready is false, since a watch in normal mode has to
  // change mode before a restore.
  EXPECT_EQ(a.body,
            "{\"device\":{\"productType\":\"Watch6,1\",\"model\":\"N157sAP\",\"mode\":\"Обычный "
            "режим · watchOS 10.6 (21U580)\",\"ecid\":\"0x1a2c3d4e5f602e\",\"raw\":\"\","
            "\"ready\":false},\"hint\":\"Для восстановления переведите часы в DFU или "
            "Recovery\",\"selectedIPSW\":\"\"}\n");
  const auto calls = install.calls();
  // The first two calls are the ones NoWatch checks; the third asks about the identifier that
  // idevice_id listed.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2],
            (std::vector<std::string>{"ideviceinfo", "-u", "00008301-001A2C3D4E5F602E", "-s"}));
}

TEST_F(StatusTest, UnconfirmedKisWatchThenConfirmed) {
  // The first query finds the watch but leaves its mode open, and the reply to the second one
  // decides: "Recovery Mode" over KIS does not make it ready, "DFU Mode" over KIS does.
  serve("irecovery.q", kKisQuery);
  install.script("irecovery.i", "out Recovery Mode via Debug USB (KIS)\n");
  HttpAnswer a = status();
  boost::json::object answer = parseObject(a.body);
  EXPECT_EQ(answer["device"].at("mode"), "KIS: режим DFU не подтверждён") << a.body;
  EXPECT_EQ(answer["device"].at("ready"), false) << a.body;
  EXPECT_EQ(answer["hint"], "Часы видны, но DFU/Recovery не подтверждён") << a.body;
  // The ECID from the first query is handed to the second, so that the mode asked for is that of
  // the same watch.
  EXPECT_EQ(install.calls().back(),
            (std::vector<std::string>{"irecovery", "-i", "0x00123a4b5c6d7e2e", "-m"}));

  // The same service, the tool scripted anew: detection runs afresh on every poll.
  install.script("irecovery.i", "out DFU Mode via Debug USB (KIS)\n");
  a = status();
  answer = parseObject(a.body);
  EXPECT_EQ(answer["device"].at("mode"), "KIS/DFU") << a.body;
  EXPECT_EQ(answer["device"].at("ready"), true) << a.body;
  EXPECT_EQ(answer["hint"], "Recovery/DFU обнаружен") << a.body;
}

TEST_F(StatusTest, ClientThatLeavesKillsTheRunningTool) {
  install.script("irecovery.q", "sleep 30000\ncat irecovery.q.out\n");
  {
    RawConnection conn(service.port());
    conn.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port()) +
              "\r\n\r\n");
    // Leaving before the tool has started would test nothing, so the client stays until the fake
    // tool has logged its call. The 10 s only bound a start that never comes.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (install.calls().empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    ASSERT_EQ(install.calls().size(), 1u);
  }  // the client goes away
  const std::vector<ProcessId> running = install.unfinishedRuns();
  ASSERT_EQ(running.size(), 1u);
  // The tool sleeps 30 s, and detection's own 12 s limit would also end it: waiting at most
  // 8 s tells the client's leaving from that limit, with seconds to spare on a slow machine.
  EXPECT_TRUE(waitUntilGone(running[0], 8s)) << "the tool was not killed";
  // A process that is gone might also have finished normally. A run still listed as unfinished
  // shows that it was cut short.
  EXPECT_EQ(install.unfinishedRuns(), running) << "the killed tool never ended by itself";
  EXPECT_EQ(call(service.port(), {.path = "/api/job"}).status, 200);
}

}  // namespace
}  // namespace orrelin::testing
