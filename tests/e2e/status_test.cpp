// GET /api/status against the real binary with fake device tools, and once with the
// system's own libimobiledevice tools and nothing attached.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "support/json_answer.h"
#include "support/raw_http.h"
#include "support/service_process.h"

namespace orrelin::testing {
namespace {

using namespace std::chrono_literals;

const char kDfuQuery[] =
    "CPID: 0x8301\nCPRV: 0x10\nBDID: 0x08\nECID: 0x001a2c3d4e5f602e\nCPFM: 0x03\nSCEP: 0x01\n"
    "IBFL: 0x3c\nSRTG: iBoot-4479.0.0.100.4\nSRNM: N/A\nIMEI: N/A\nNONC: N/A\nSNON: N/A\n"
    "MODE: DFU\nPRODUCT: Watch6,1\nMODEL: n157sap\nNAME: Apple Watch Series 6 (40mm)\n";
const char kKisQuery[] =
    "CPID: 0x8310\nBDID: 0x08\nECID: 0x00123a4b5c6d7e2e\nMODE: DFU via Debug USB (KIS)\n"
    "PRODUCT: Watch7,1\nMODEL: n207sap\nNAME: Apple Watch Series 9 (41mm)\n";
const char kWatchInfo[] =
    "BoardId: 8\nBuildVersion: 21U580\nChipID: 33537\nDeviceClass: Watch\n"
    "HardwareModel: N157sAP\nProductType: Watch6,1\nProductVersion: 10.6\n"
    "UniqueChipID: 7366991213977646\nUniqueDeviceID: 00008301-001A2C3D4E5F602E\n";
const char kNoWatchHint[] = "часы не обнаружены; проверьте адаптер, драйвер Apple и подключение";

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

class StatusTest : public ::testing::Test {
 protected:
  HttpAnswer status() { return call(service.port(), {.path = "/api/status"}); }
  void serve(const std::string& key, const std::string& output) {
    writeFileText(install.fakeDir() / (key + ".out"), output);
    install.script(key, "cat " + key + ".out\n");
  }

  TestInstall install;
  ServiceProcess service{install};
};

TEST_F(StatusTest, NoWatch) {
  const HttpAnswer a = status();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(a.body, std::string("{\"device\":null,\"hint\":\"") + kNoWatchHint +
                        "\",\"selectedIPSW\":\"\"}\n");
  const auto calls = install.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"irecovery", "-q"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"idevice_id", "-l"}));
}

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
  EXPECT_EQ(a.body,
            "{\"device\":{\"productType\":\"Watch6,1\",\"model\":\"N157sAP\",\"mode\":\"Обычный "
            "режим · watchOS 10.6 (21U580)\",\"ecid\":\"0x1a2c3d4e5f602e\",\"raw\":\"\","
            "\"ready\":false},\"hint\":\"Для восстановления переведите часы в DFU или "
            "Recovery\",\"selectedIPSW\":\"\"}\n");
  const auto calls = install.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2],
            (std::vector<std::string>{"ideviceinfo", "-u", "00008301-001A2C3D4E5F602E", "-s"}));
}

TEST_F(StatusTest, UnconfirmedKisWatchThenConfirmed) {
  serve("irecovery.q", kKisQuery);
  install.script("irecovery.i", "out Recovery Mode via Debug USB (KIS)\n");
  HttpAnswer a = status();
  boost::json::object answer = parseObject(a.body);
  EXPECT_EQ(answer["device"].at("mode"), "KIS: режим DFU не подтверждён") << a.body;
  EXPECT_EQ(answer["device"].at("ready"), false) << a.body;
  EXPECT_EQ(answer["hint"], "Часы видны, но DFU/Recovery не подтверждён") << a.body;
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
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (install.calls().empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    ASSERT_EQ(install.calls().size(), 1u);
  }  // the client goes away
  const std::vector<ProcessId> running = install.unfinishedRuns();
  ASSERT_EQ(running.size(), 1u);
  const auto start = std::chrono::steady_clock::now();
  while (processRuns(running[0]) && std::chrono::steady_clock::now() - start < 5s) {
    std::this_thread::yield();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the tool was not killed at once";
  EXPECT_EQ(install.unfinishedRuns(), running) << "the killed tool never ended by itself";
  EXPECT_EQ(call(service.port(), {.path = "/api/job"}).status, 200);
}

TEST(SystemToolsTest, NothingAttached) {
  TestInstall install(Tools::kSystem);
  if (!std::filesystem::exists(install.bin() / "irecovery")) {
    GTEST_SKIP() << "the libimobiledevice tools are not installed";
  }
  ServiceProcess service(install);
  ASSERT_TRUE(service.started());
  const HttpAnswer a = call(service.port(), {.path = "/api/status"});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, std::string("{\"device\":null,\"hint\":\"") + kNoWatchHint +
                        "\",\"selectedIPSW\":\"\"}\n");
}

TEST(SystemToolsTest, TooOldRestoreToolStopsEveryRestoreAtTheIpswCheck) {
  // A watch in DFU (a stand-in irecovery) and the system's own idevicerestore: one that does
  // not know --ipsw-info refuses the check with its usage text, which the refusal carries.
  const std::filesystem::path system = "/usr/bin/idevicerestore";
  if (!std::filesystem::exists(system)) GTEST_SKIP() << "idevicerestore is not installed";
  TestInstall install;
  std::filesystem::remove(install.bin() / "idevicerestore");
  std::filesystem::create_symlink(system, install.bin() / "idevicerestore");
  ServiceProcess service(install);
  ASSERT_TRUE(service.started());
  writeFileText(install.fakeDir() / "dfu.out", kDfuQuery);
  install.script("irecovery.q", "cat dfu.out\n");
  writeFileText(install.root() / "w.ipsw", "PK");
  const auto headers = sessionHeaders(service.port(), service.token());
  ASSERT_EQ(
      call(service.port(), {.method = "POST",
                            .path = "/api/choose",
                            .headers = headers,
                            .body = "{\"path\":\"" + (install.root() / "w.ipsw").string() + "\"}"})
          .status,
      200);
  const HttpAnswer a = call(service.port(), {.method = "POST",
                                             .path = "/api/restore",
                                             .headers = headers,
                                             .body = R"({"confirmation":"ПРОШИТЬ"})"});
  const std::string error = textOf(parseObject(a.body), "error");
  if (a.status == 400 && error.find("Supported") != std::string::npos) {
    GTEST_SKIP() << "this idevicerestore knows --ipsw-info";
  }
  EXPECT_EQ(a.status, 400);
  EXPECT_TRUE(error.starts_with("IPSW не прошёл проверку: ")) << error;
  EXPECT_NE(error.find("Usage: idevicerestore"), std::string::npos) << error;
  EXPECT_EQ(textOf(parseObject(call(service.port(), {.path = "/api/job"}).body), "state"), "");
}

}  // namespace
}  // namespace orrelin::testing
