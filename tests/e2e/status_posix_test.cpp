// GET /api/status and the IPSW check with the system's own libimobiledevice tools (from
// /usr/bin) and nothing attached.
#include "e2e/status_fixture.h"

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

}  // namespace
}  // namespace orrelin::testing
