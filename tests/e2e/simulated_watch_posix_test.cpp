// The real libimobiledevice tools (support/real_tools.h) shown a simulated watch
// (support/simulated_watch.h) in each recovery-class mode: the status that the service makes
// of the real irecovery, and a restore through the real idevicerestore up to Apple's signing
// server, whose stand-in (support/signing_server_stand_in.h) refuses at once. usbmuxd is a
// stand-in with no device, so nothing of the machine's own USB is ever touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "support/job_polling.h"
#include "support/json_answer.h"
#include "support/raw_http.h"
#include "support/real_tools.h"
#include "support/service_process.h"
#include "support/signing_server_stand_in.h"
#include "support/simulated_watch.h"
#include "support/temp_dir.h"
#include "support/usbmuxd_stand_in.h"
#include "support/zip_writer.h"

namespace orrelin::testing {
namespace {

// What the real irecovery -q prints for the default WatchSettings in DFU.
const char kDfuQuery[] =
    "CPID: 0x8301\nCPRV: 0x10\nBDID: 0x08\nECID: 0x001a2c3d4e5f602e\nCPFM: 0x03\nSCEP: 0x01\n"
    "IBFL: 0x3c\nSRTG: iBoot-4479.0.0.100.4\nSRNM: N/A\nIMEI: N/A\n"
    "NONC: 9f2c61d08e4b7a35c1e0f7d2a6b38e594d0c7a1f2e6b8d3c5a9f0e1b7c4d2a68\n"
    "SNON: 3b7e9a0c5d1f2e8a6c4b0d9f7e3a1c5b8d2f6e0a\nMODE: DFU\nPRODUCT: Watch6,1\n"
    "MODEL: n157sap\nNAME: Apple Watch Series 6 (40mm)\n";
const char kReadyHint[] = "Recovery/DFU обнаружен";
const char kUnconfirmedHint[] = "Часы видны, но DFU/Recovery не подтверждён";
const char kConfirm[] = R"({"confirmation":"ПРОШИТЬ"})";
const char kImage[] = "043-31415-926.dmg";

// An IPSW for the Watch6,1 that idevicerestore takes up to its signing request: a manifest
// with one erase identity whose OS component is a deflated image of `imageBytes` (so that the
// tool extracts it, drawing its progress bar).
std::string watchIpsw(std::size_t imageBytes) {
  const std::string manifest =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>ProductVersion</key><string>10.6.1</string>"
      "<key>ProductBuildVersion</key><string>21U580</string>"
      "<key>SupportedProductTypes</key><array><string>Watch6,1</string></array>"
      "<key>ManifestVersion</key><integer>0</integer>"
      "<key>BuildIdentities</key><array><dict>"
      "<key>ApChipID</key><string>0x8301</string><key>ApBoardID</key><string>0x08</string>"
      "<key>ApSecurityDomain</key><string>0x01</string>"
      "<key>UniqueBuildID</key><data>AAECAwQFBgcICQoLDA0ODxAREhM=</data>"
      "<key>Info</key><dict><key>DeviceClass</key><string>n157sap</string>"
      "<key>Variant</key><string>Customer Erase Install (IPSW)</string>"
      "<key>RestoreBehavior</key><string>Erase</string></dict>"
      "<key>Manifest</key><dict><key>OS</key><dict><key>Info</key><dict>"
      "<key>Path</key><string>" +
      std::string(kImage) + "</string></dict></dict></dict></dict></array></dict></plist>\n";
  return deflatedZip({{"BuildManifest.plist", manifest}, {kImage, std::string(imageBytes, '\0')}});
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The extracted images under `dir`, however deep.
int imagesUnder(const std::filesystem::path& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().extension() == ".dmg") ++n;
  }
  return n;
}

class SimulatedWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = findRealTools(install);
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (const char* tool : {"irecovery", "idevice_id", "ideviceinfo", "idevicerestore"}) {
      useRealTool(install, tool);
    }
    show(WatchSettings{});
    std::map<std::string, std::string> env = watch.environment();
    env["USBMUXD_SOCKET_ADDRESS"] = usbmuxd.address();
    for (const auto& [name, value] : signing.environment()) env[name] = value;
    service = std::make_unique<ServiceProcess>(install, std::vector<std::string>{"-native"}, env);
    ASSERT_TRUE(service->started());
  }

  // The watch for the next tool run, and its mode's product on the bus that detection reads
  // before it runs a tool.
  void show(WatchSettings settings) {
    install.showOnUsbBus({{0x05ac, productIdOf(settings.mode)}});
    watch.show(std::move(settings));
  }
  boost::json::object status() {
    return parseObject(call(service->port(), {.path = "/api/status"}).body);
  }
  HttpAnswer post(const std::string& path, const std::string& body) {
    return call(service->port(), {.method = "POST",
                                  .path = path,
                                  .headers = sessionHeaders(service->port(), service->token()),
                                  .body = body});
  }
  // Chooses a new IPSW file named `name` and restores the watch with it; returns the
  // finished job's record.
  boost::json::object restoreWith(const std::string& name) {
    const std::filesystem::path ipsw = install.root() / name;
    writeFileText(ipsw, watchIpsw(4 << 20));
    EXPECT_EQ(post("/api/choose", "{\"path\":\"" + ipsw.string() + "\"}").status, 200);
    const HttpAnswer started = post("/api/restore", kConfirm);
    EXPECT_EQ(started.body, "{\"started\":\"Watch6,1\"}\n");
    return parseObject(pollJobUntil(service->port(), [](const std::string& job) {
      return textOf(parseObject(job), "state") != "running";
    }));
  }

  TestInstall install;
  SimulatedWatch watch{install.root() / "watch"};
  UsbmuxdStandIn usbmuxd{"", {}};
  SigningServerStandIn signing;
  std::unique_ptr<ServiceProcess> service;
};

TEST_F(SimulatedWatchTest, StatusInEachRecoveryModeFromTheRealIrecovery) {
  const struct {
    std::string_view mode;
    const char* shown;
    bool ready;
    const char* hint;
  } cases[] = {
      {kModeDfu, "DFU", true, kReadyHint},
      {kModeRecovery, "Recovery", true, kReadyHint},
      {kModePortDfu, "Port DFU", true, kReadyHint},
      // Confirmed by the real irecovery -i <ECID> -m.
      {kModeKis, "KIS/DFU", true, kReadyHint},
      {kModeWtf, "WTF", false, kUnconfirmedHint},
  };
  for (const auto& c : cases) {
    WatchSettings settings;
    settings.mode = std::string(c.mode);
    show(settings);
    const boost::json::object answer = status();
    const boost::json::value* device = answer.if_contains("device");
    ASSERT_TRUE(device != nullptr && device->is_object()) << c.mode << ": " << answer;
    const boost::json::object& d = device->as_object();
    EXPECT_EQ(textOf(d, "productType"), "Watch6,1") << c.mode;
    EXPECT_EQ(textOf(d, "model"), "n157sap") << c.mode;
    EXPECT_EQ(textOf(d, "mode"), c.shown) << c.mode;
    EXPECT_EQ(textOf(d, "ecid"), "0x001a2c3d4e5f602e") << c.mode;
    EXPECT_EQ(d.at("ready").as_bool(), c.ready) << c.mode;
    EXPECT_EQ(textOf(answer, "hint"), c.hint) << c.mode;
    if (c.mode == kModeDfu) {
      EXPECT_EQ(textOf(d, "raw"), kDfuQuery);
    }
    if (c.mode == kModeRecovery) {
      EXPECT_NE(textOf(d, "raw").find("\nSRNM: FHLZ2KQ1N7\n"), std::string::npos);
    }
  }
  // The KIS query and its confirmation each asked the watch through the debug USB.
  const std::vector<std::string> calls = watch.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "bulk_transfer 83 788 = 0 (788)"), 2)
      << ::testing::PrintToString(calls);
}

TEST_F(SimulatedWatchTest, ChipThatTheToolsDoNotKnowIsNamedAndNotReady) {
  WatchSettings settings;
  settings.cpid = 0x8310;
  settings.bdid = 0x22;
  show(settings);
  const boost::json::object answer = status();
  if (answer.at("device").is_object()) {
    GTEST_SKIP() << "the installed tools know CPID 0x8310 BDID 0x22: " << answer;
  }
  const std::string hint =
      "найдено устройство Apple (чип 0x8310, плата 0x22), которого установленные инструменты "
      "не знают: обновите их (scripts/install-device-tools)";
  EXPECT_EQ(textOf(answer, "hint"), hint);
  // Nothing can be restored: the request says why.
  const HttpAnswer refused = post("/api/restore", kConfirm);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(textOf(parseObject(refused.body), "error"), hint);
}

TEST_F(SimulatedWatchTest, RestoreReachesTheSigningRequestAndFailsWithTheToolsReason) {
  const boost::json::object job = restoreWith("Watch6,1_10.6.1_21U580_Restore.ipsw");
  EXPECT_EQ(textOf(job, "state"), "failed");
  EXPECT_EQ(textOf(job, "message"),
            "восстановление не удалось: Unable to get SHSH blobs for this device (exit status 1)");

  const std::string log = textOf(job, "log");
  const std::vector<std::string> lines = linesOf(log);
  for (const char* line :
       {"Found device in DFU mode", "Identified device as n157sap, Watch6,1",
        "Extracting filesystem from IPSW: 043-31415-926.dmg",
        "[==================================================] 100.0%",
        "ERROR: Unable to send TSS request", "ERROR: Unable to get SHSH blobs for this device"}) {
    EXPECT_TRUE(hasLine(lines, line)) << line << "\n" << log;
  }
  // The extraction's bar, redrawn with carriage returns, is one line in its final state.
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
  for (const std::string& line : lines) EXPECT_LE(line.size(), 300u) << line;
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("[="); }),
            1)
      << log;
  std::vector<std::filesystem::path> logFiles;
  for (const auto& e : std::filesystem::directory_iterator(install.serviceCache() / "Logs")) {
    if (e.path().filename().string().starts_with("restore-")) logFiles.push_back(e.path());
  }
  ASSERT_EQ(logFiles.size(), 1u);
  EXPECT_EQ(readFileText(logFiles[0]), log) << "the log file holds the same lines";

  // The tool got as far as asking for the signature of this watch.
  bool signingAsked = false;
  for (const ProxiedRequest& r : signing.requests()) {
    signingAsked = signingAsked ||
                   (r.method == "POST" && r.target.find("gs.apple.com/TSS") != std::string::npos &&
                    r.body.find("7366991213977646") != std::string::npos);
  }
  EXPECT_TRUE(signingAsked) << signing.requests().size() << " requests";
  const std::vector<std::string> calls = watch.calls();
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& c) {
    return c.starts_with("hotplug_register_callback");
  })) << "idevicerestore looked for the watch as it arrives";

  // What the tool extracted has gone.
  EXPECT_FALSE(std::filesystem::exists(install.serviceCache() / "Watch6,1_10.6.1_21U580_Restore"));
  EXPECT_EQ(imagesUnder(install.serviceCache()), 0);
}

}  // namespace
}  // namespace orrelin::testing
