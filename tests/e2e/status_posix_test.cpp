// GET /api/status and the IPSW check with real libimobiledevice tools and nothing
// attached: the system's own (Debian 12's old ones in /usr/bin), and the tools that
// scripts/link-device-tools chooses (new enough for a watch, support/real_tools.h), those
// also with a watch in normal mode behind a stand-in usbmuxd.
#include "e2e/status_fixture.h"
#include "support/real_tools.h"
#include "support/usbmuxd_stand_in.h"

namespace orrelin::testing {
namespace {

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

// Every tool real; usbmuxd is a stand-in (USBMUXD_SOCKET_ADDRESS), so that what it lists
// is the test's choice and never a device of the machine.
class RealToolsStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = findRealTools(install);
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (const char* tool : {"irecovery", "idevice_id", "ideviceinfo", "idevicerestore"}) {
      useRealTool(install, tool);
    }
  }
  // `sysfs` empty: the install's own folder (see TestInstall::sysfs()).
  HttpAnswer status(const UsbmuxdStandIn& usbmuxd, const std::string& sysfs = "") {
    std::map<std::string, std::string> env = {{"USBMUXD_SOCKET_ADDRESS", usbmuxd.address()}};
    if (!sysfs.empty()) env["ORRELIN_SYSFS_ROOT"] = sysfs;
    ServiceProcess service(install, {"-native"}, env);
    EXPECT_TRUE(service.started());
    return call(service.port(), {.path = "/api/status"});
  }

  TestInstall install;
};

TEST_F(RealToolsStatusTest, NothingAttached) {
  // The same answer whether the look at the machine's own USB bus leaves the tools out, or
  // every tool runs (the install's bus shows a watch in DFU and one in normal mode, which
  // nothing answers for).
  for (const std::string sysfs : {"/sys", ""}) {
    const UsbmuxdStandIn usbmuxd("", {});
    const HttpAnswer a = status(usbmuxd, sysfs);
    EXPECT_EQ(a.status, 200) << sysfs;
    EXPECT_EQ(a.body, std::string("{\"device\":null,\"hint\":\"") + kNoWatchHint +
                          "\",\"selectedIPSW\":\"\"}\n")
        << sysfs;
    if (sysfs.empty()) {
      EXPECT_EQ(usbmuxd.requests(), std::vector<std::string>{"ListDevices"}) << "idevice_id ran";
    }
  }
}

TEST_F(RealToolsStatusTest, WatchInNormalModeAsTheToolsReportIt) {
  install.showOnUsbBus({{0x05ac, 0x12a8}});  // nothing in a recovery-class mode
  const UsbmuxdStandIn usbmuxd(
      "00008301-001A2C3D4E5F602E",
      {{"BoardId", plistInteger(8)},
       {"BuildVersion", plistString("21U580")},
       {"CPUArchitecture", plistString("arm64_32")},
       {"ChipID", plistInteger(33537)},
       {"DeviceClass", plistString("Watch")},
       {"DeviceName", plistString("Apple Watch")},
       {"HardwareModel", plistString("N157sAP")},
       {"ProductName", plistString("Watch OS")},
       {"ProductType", plistString("Watch6,1")},
       {"ProductVersion", plistString("10.6")},
       {"SupportedDeviceFamilies", "<array>" + plistInteger(4) + "</array>"},
       {"UniqueChipID", plistInteger(7366991213977646)},
       {"UniqueDeviceID", plistString("00008301-001A2C3D4E5F602E")}});
  const HttpAnswer a = status(usbmuxd);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body,
            "{\"device\":{\"productType\":\"Watch6,1\",\"model\":\"N157sAP\",\"mode\":\"Обычный "
            "режим · watchOS 10.6 (21U580)\",\"ecid\":\"0x1a2c3d4e5f602e\",\"raw\":\"\","
            "\"ready\":false},\"hint\":\"Для восстановления переведите часы в DFU или "
            "Recovery\",\"selectedIPSW\":\"\"}\n");
  const std::vector<std::string> asked = usbmuxd.requests();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "lockdown GetValue"), asked.end())
      << ::testing::PrintToString(asked);
}

}  // namespace
}  // namespace orrelin::testing
