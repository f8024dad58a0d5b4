// The restore end to end where it needs POSIX: a tool killed by a signal, a damaged HTTPS
// module beside a running restore, symbolic links, "/" paths, the system's error texts, the
// signal state that a tool starts with, and the real idevicerestore (support/real_tools.h)
// on synthetic IPSWs.
#include <signal.h>

#include "e2e/restore_fixture.h"
#include "support/real_tools.h"
#include "support/zip_writer.h"

namespace orrelin::testing {
namespace {

using RestorePosixTest = RestoreTest;

TEST_F(RestorePosixTest, MissingToolFailsWithAnEmptyLogFile) {
  ASSERT_EQ(choose(ipsw.string()).status, 200);
  // The validation passes, then the tool is gone when the run starts it.
  install.script("idevicerestore.ipsw-info", "out Supported Product Types: Watch6,1\nremove " +
                                                 (install.bin() / "idevicerestore").string() +
                                                 "\n");
  ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
  const std::string record = waitUntilFinished();
  EXPECT_EQ(member(record, "state"), "failed");
  EXPECT_NE(member(record, "message").find("No such file or directory"), std::string::npos)
      << record;
  EXPECT_EQ(member(record, "log"), "");
  const auto logs = logFiles();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(readFileText(logs[0]), "");

  // Without the tool the validation itself fails, with nothing after the colon.
  const HttpAnswer a = post("/api/restore", kConfirm);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "{\"error\":\"IPSW не прошёл проверку: \"}\n");
}

TEST_F(RestorePosixTest, ToolKilledFromOutsideFailsTheJobAndKeepsTheLog) {
  ASSERT_EQ(choose(ipsw.string()).status, 200);
  install.script("idevicerestore.ecid", "out first\nsleep 30000\nout never\n");
  ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
  waitForJob([](const std::string& j) { return member(j, "log") == "first\n"; });
  const auto running = install.unfinishedRuns();
  ASSERT_EQ(running.size(), 1u);
  ASSERT_EQ(::kill(running[0], SIGKILL), 0);
  const std::string record = waitUntilFinished();
  EXPECT_EQ(member(record, "state"), "failed");
  EXPECT_NE(member(record, "message").find("killed"), std::string::npos) << record;
  EXPECT_EQ(member(record, "log"), "first\n");
  EXPECT_EQ(readFileText(logFiles().at(0)), "first\n");
  EXPECT_EQ(post("/api/cancel", "").status, 400) << "nothing stays running";
}

TEST_F(RestorePosixTest, ADamagedHttpsModuleLeavesTheServiceAndARunningRestoreAlone) {
  ASSERT_EQ(choose(ipsw.string()).status, 200);
  install.script("idevicerestore.ecid", "out flashing\nwait-for go\nout DONE\n");
  ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
  waitForJob([](const std::string& j) { return member(j, "log") == "flashing\n"; });

  // An interrupted update leaves the module cut short; a fetch then needs it.
  const std::filesystem::path module = install.exe().parent_path() / "liborrelin_https.so";
  std::filesystem::resize_file(module, 4096);
  const HttpAnswer a = call(service.port(), {.path = "/api/catalog"});
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(member(a.body, "error"),
            "GET: HTTPS support " + module.string() +
                ": damaged or from another build: its size differs from this build's");

  EXPECT_EQ(member(job(), "state"), "running");
  EXPECT_EQ(install.unfinishedRuns().size(), 1u) << "the restore tool runs on";
  writeFileText(install.fakeDir() / "go", "");
  const std::string record = waitUntilFinished();
  EXPECT_EQ(member(record, "state"), "completed") << record;
  EXPECT_EQ(member(record, "log"), "flashing\nDONE\n");
}

TEST_F(RestorePosixTest, LogFileThatCannotBeCreatedFailsBeforeTheToolStarts) {
  ASSERT_EQ(choose(ipsw.string()).status, 200);
  install.script("idevicerestore.ecid", "out DONE\n");
  // A file where the Logs folder should be: the tools run in the service's own working
  // folder, and the run's log cannot be created.
  std::filesystem::remove_all(install.serviceCache() / "Logs");
  writeFileText(install.serviceCache() / "Logs", "in the way");
  ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
  const std::string record = waitUntilFinished();
  EXPECT_EQ(member(record, "state"), "failed");
  EXPECT_NE(member(record, "message").find("Not a directory"), std::string::npos) << record;
  EXPECT_TRUE(lastCall("idevicerestore").size() == 3u) << "only the validation ran";
}

TEST_F(RestorePosixTest, ToolStartsWithDefaultSignalActionsAndAnEmptyMask) {
  // The service ignores SIGPIPE and SIGXFSZ and blocks its termination signals in every
  // thread; a tool inherits none of that. (A handler never outlives exec: the tool's own, such
  // as a sanitizer's, are its business.)
  ASSERT_EQ(choose(ipsw.string()).status, 200);
  install.script("idevicerestore.ecid", "cat /proc/self/status\nout DONE\n");
  ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
  const std::string record = waitUntilFinished();
  EXPECT_EQ(member(record, "state"), "completed") << record;
  const std::string log = member(record, "log");
  for (const char* mask : {"SigBlk", "SigIgn"}) {
    EXPECT_NE(log.find(std::string(mask) + ":\t0000000000000000\n"), std::string::npos)
        << mask << "\n"
        << log;
  }
}

TEST_F(RestorePosixTest, ChooseRefusalsAndAcceptedForms) {
  std::filesystem::create_directories(install.root() / "dir.ipsw");
  std::filesystem::create_directories(install.root() / "named.ipsw");
  writeFileText(install.root() / "named.ipsw" / "file", "x");
  writeFileText(install.root() / "w.ipsw.part", "x");
  writeFileText(install.root() / "UPPER.IPSW", "x");
  std::filesystem::create_symlink(ipsw, install.root() / "link.ipsw");
  std::filesystem::create_symlink(install.root() / "absent", install.root() / "dangling.ipsw");
  const std::string root = install.root().string();
  struct Case {
    std::string body;
    int status;
    std::string answer;  // the path stored, or the error
  };
  const Case cases[] = {
      {"{\"path\":" + jsonString(root + "/UPPER.IPSW") + "}", 200, root + "/UPPER.IPSW"},
      {"{\"path\":" + jsonString(root + "/link.ipsw") + "}", 200, root + "/link.ipsw"},
      {R"({"path":"UPPER.IPSW"})", 200, "UPPER.IPSW"},  // relative to the working folder
      {R"({"Path":"UPPER.IPSW","path":null} and then anything)", 200, "UPPER.IPSW"},
      {"{\"path\":" + jsonString("\"" + root + "/UPPER.IPSW \"") + "}", 400,
       "выберите полный файл .ipsw"},
      {"{\"path\":" + jsonString(root + "/w.ipsw.part") + "}", 400, "выберите полный файл .ipsw"},
      {"{\"path\":" + jsonString(root + "/named.ipsw/file") + "}", 400,
       "выберите полный файл .ipsw"},
      {R"({"path":""})", 400, "выберите полный файл .ipsw"},
      {R"({"other":"x.ipsw"})", 400, "выберите полный файл .ipsw"},
      {"{\"path\":" + jsonString(root + "/dir.ipsw") + "}", 400, "файл IPSW не найден"},
      {"{\"path\":" + jsonString(root + "/absent.ipsw") + "}", 400, "файл IPSW не найден"},
      {"{\"path\":" + jsonString(root + "/dangling.ipsw") + "}", 400, "файл IPSW не найден"},
      {"{\"path\":\"" + std::string(5000, 'a') + ".ipsw\"}", 400, "unexpected EOF"},
      {"", 400, "EOF"},
      {"[1]", 400, "json: cannot unmarshal array into value of type chooseRequest"},
  };
  for (const Case& c : cases) {
    const HttpAnswer a = post("/api/choose", c.body);
    EXPECT_EQ(a.status, c.status) << c.body.substr(0, 200);
    const std::string key = c.status == 200 ? "path" : "error";
    EXPECT_EQ(a.body, "{\"" + key + "\":" + jsonString(c.answer) + "}\n") << c.body.substr(0, 200);
  }
  // Answers escape "<", ">" and "&".
  writeFileText(install.root() / "a<b>&.ipsw", "x");
  const HttpAnswer escaped = post("/api/choose", R"({"path":"a<b>&.ipsw"})");
  EXPECT_EQ(escaped.body, "{\"path\":\"a\\u003cb\\u003e\\u0026.ipsw\"}\n");
  ASSERT_EQ(post("/api/choose", R"({"path":"UPPER.IPSW"})").status, 200);

  // A refused choice leaves the selection as it was.
  EXPECT_EQ(member(call(service.port(), {.path = "/api/status"}).body, "selectedIPSW"),
            "UPPER.IPSW");
}

// A BuildManifest.plist of the shape that idevicerestore --ipsw-info reads: the product
// types it supports and one erase identity, for the Watch6,1.
std::string buildManifest(const std::vector<std::string>& products) {
  std::string supported;
  for (const std::string& p : products) supported += "<string>" + p + "</string>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\"><dict>"
         "<key>ProductVersion</key><string>10.6.1</string>"
         "<key>ProductBuildVersion</key><string>21U580</string>"
         "<key>SupportedProductTypes</key><array>" +
         supported +
         "</array>"
         "<key>ManifestVersion</key><integer>0</integer>"
         "<key>BuildIdentities</key><array><dict>"
         "<key>ApChipID</key><string>0x8301</string><key>ApBoardID</key><string>0x08</string>"
         "<key>Info</key><dict><key>DeviceClass</key><string>n157sap</string>"
         "<key>Variant</key><string>Customer Erase Install (IPSW)</string>"
         "<key>RestoreBehavior</key><string>Erase</string></dict>"
         "<key>Manifest</key><dict/></dict></array>"
         "</dict></plist>\n";
}

// The real idevicerestore checks the IPSW and runs the restore; a stand-in irecovery
// pretends the Watch6,1 in DFU (RestoreTest's script).
class RealToolsRestoreTest : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    const std::string missing = findRealTools(install);
    if (!missing.empty()) GTEST_SKIP() << missing;
    useRealTool(install, "idevicerestore");
  }
  void select(const std::string& bytes) {
    writeFileText(ipsw, bytes);
    ASSERT_EQ(choose(ipsw.string()).status, 200);
  }
};

TEST_F(RealToolsRestoreTest, IpswsThatTheToolDoesNotAcceptAreRefused) {
  const struct {
    const char* name;
    std::string ipsw;
    std::string error;  // the whole text, or its beginning and a part of the rest
    std::string errorPart;
  } cases[] = {
      {"a manifest for other models",
       storedZip({{"BuildManifest.plist", buildManifest({"Watch7,1", "Watch7,2"})}}),
       "IPSW не содержит модель Watch6,1", ""},
      {"a zip without a manifest", storedZip({{"Restore.plist", buildManifest({"Watch6,1"})}}),
       "IPSW не прошёл проверку: ", "Failed to extract BuildManifest.plist from IPSW!"},
      // The tool reads any other file as an empty manifest and succeeds: its "Supported
      // Product Types:" line is empty, so the words of the next line are taken.
      {"not a zip", "this is not a zip\n", "IPSW не содержит модель Watch6,1", ""},
  };
  for (const auto& c : cases) {
    select(c.ipsw);
    const HttpAnswer a = post("/api/restore", kConfirm);
    EXPECT_EQ(a.status, 400) << c.name << ": " << a.body;
    const std::string error = member(a.body, "error");
    if (c.errorPart.empty()) {
      EXPECT_EQ(error, c.error) << c.name;
    } else {
      EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.name << ": " << error;
    }
    EXPECT_EQ(member(job(), "state"), "") << c.name << ": no job starts";
  }
}

TEST_F(RealToolsRestoreTest, ASupportedIpswStartsTheRunWhichFailsWithoutADevice) {
  select(storedZip({{"BuildManifest.plist", buildManifest({"Watch6,1", "Watch6,2"})}}));
  const HttpAnswer a = post("/api/restore", kConfirm);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"started\":\"Watch6,1\"}\n");
  // The tool looks for the device for about 10 s.
  const std::string record =
      waitForJob([](const std::string& j) { return member(j, "state") != "running"; }, 120s);
  EXPECT_EQ(member(record, "state"), "failed") << record;
  EXPECT_EQ(member(record, "message"),
            "восстановление не удалось: Unable to discover device mode. Please make sure a "
            "device is attached. (exit status 1)")
      << record;
  const std::string log = member(record, "log");
  EXPECT_NE(log.find("progress: 0 0.000000\n"), std::string::npos) << log;
  EXPECT_TRUE(
      log.ends_with("Unable to discover device mode. Please make sure a device is attached.\n"))
      << log;
  std::vector<std::filesystem::path> ours;
  for (const auto& file : logFiles()) {
    if (file.filename().string().starts_with("restore-")) ours.push_back(file);
  }
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_EQ(readFileText(ours[0]), log) << "the run's log file is kept whole";
}

}  // namespace
}  // namespace orrelin::testing
