// The restore end to end where it needs POSIX: a tool killed by a signal, symbolic links,
// "/" paths, the system's error texts and the signal state that a tool starts with.
#include <signal.h>

#include "e2e/restore_fixture.h"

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

}  // namespace
}  // namespace orrelin::testing
