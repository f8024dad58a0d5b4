// Choosing a local IPSW and running the erase-restore end to end, with fake device tools.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <thread>

#include "support/json_answer.h"
#include "support/raw_http.h"
#include "support/service_process.h"
#include "support/test_data.h"

namespace orrelin::testing {
namespace {

using namespace std::chrono_literals;

const char kConfirm[] = R"({"confirmation":"ПРОШИТЬ"})";

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A string member of the job record (or of another flat JSON answer).
std::string member(const std::string& json, const std::string& key) {
  const boost::json::object object = parseObject(json);
  const boost::json::value* v = object.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.started());
    writeFileText(ipsw, "PK\x03\x04 not really a zip");
    writeFileText(install.fakeDir() / "dfu.out", kWatchInDfuQuery);
    install.script("irecovery.q", "cat dfu.out\n");
    install.script("idevicerestore.ipsw-info",
                   "out Product Version: 10.6   Build: 21U580\n"
                   "out Supported Product Types: Watch6,1 Watch6,2\nout Build Identities:\n");
  }

  void TearDown() override {
    if (std::filesystem::exists(install.serviceStderr())) {
      EXPECT_EQ(readFileText(install.serviceStderr()), "");
    }
  }

  HttpAnswer post(const std::string& path, const std::string& body) {
    return call(service.port(), {.method = "POST",
                                 .path = path,
                                 .headers = sessionHeaders(service.port(), service.token()),
                                 .body = body});
  }
  HttpAnswer choose(const std::string& path) {
    return post("/api/choose", "{\"path\":" + jsonString(path) + "}");
  }
  std::string job() { return call(service.port(), {.path = "/api/job"}).body; }
  // Polls the job record until `done` holds for it; returns the last record.
  std::string waitForJob(const std::function<bool(const std::string&)>& done,
                         std::chrono::seconds timeout = 20s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::string record = job();
    while (!done(record) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
      record = job();
    }
    return record;
  }
  std::string waitUntilFinished() {
    return waitForJob([](const std::string& j) { return member(j, "state") != "running"; });
  }
  std::vector<std::filesystem::path> logFiles() {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(install.serviceCache() / "Logs")) {
      out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> lastCall(const std::string& tool) {
    std::vector<std::string> last;
    for (const auto& c : install.calls()) {
      if (!c.empty() && c[0] == tool) last = c;
    }
    return last;
  }

  TestInstall install;
  ServiceProcess service{install};
  std::filesystem::path ipsw = install.root() / "Watch6,1_10.6_21U580_Restore.ipsw";
};

TEST_F(RestoreTest, HappyPathStreamsTheLogAndCompletes) {
  install.script(
      "idevicerestore.ecid",
      "out idevicerestore 1.0.0\r\nerr Found device in DFU mode\nout progress: 2 0.510000\n"
      "out \nwait-for go\nput Uploading:   1.0\r\nout \nout DONE\n");
  HttpAnswer a = choose("  \"" + ipsw.string() + "\" ");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"path\":" + jsonString(ipsw.string()) + "}\n");
  EXPECT_EQ(member(call(service.port(), {.path = "/api/status"}).body, "selectedIPSW"),
            ipsw.string());

  a = post("/api/restore", kConfirm);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"started\":\"Watch6,1\"}\n");

  // The log fills while the tool still runs.
  std::string record = waitForJob(
      [](const std::string& j) { return member(j, "log").find("0.510000") != std::string::npos; });
  EXPECT_EQ(member(record, "state"), "running");
  EXPECT_EQ(member(record, "kind"), "restore");
  EXPECT_EQ(member(record, "message"), "Восстановление Watch6,1");
  EXPECT_EQ(member(record, "log"),
            "idevicerestore 1.0.0\nFound device in DFU mode\nprogress: 2 0.510000\n\n");
  EXPECT_FALSE(parseObject(record).contains("finishedAt"));
  writeFileText(install.fakeDir() / "go", "");

  record = waitUntilFinished();
  EXPECT_EQ(member(record, "state"), "completed");
  EXPECT_EQ(member(record, "message"), "Операция завершена");
  EXPECT_FALSE(member(record, "finishedAt").empty());
  EXPECT_EQ(parseObject(record).at("progress"), 0);
  EXPECT_EQ(parseObject(record).at("total"), 0);
  const std::string wantLog =
      "idevicerestore 1.0.0\nFound device in DFU mode\nprogress: 2 0.510000\n\nUploading:   "
      "1.0\nDONE\n";
  EXPECT_EQ(member(record, "log"), wantLog);

  const auto logs = logFiles();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(logs[0].filename().string(), std::regex(R"(restore-\d{8}-\d{6}\.log)")))
      << logs[0];
  EXPECT_EQ(readFileText(logs[0]), wantLog);

  EXPECT_EQ(lastCall("idevicerestore"),
            (std::vector<std::string>{"idevicerestore", "--ecid", "0x001a2c3d4e5f602e", "--erase",
                                      "--plain-progress", "--cache-path",
                                      install.serviceCache().string(), ipsw.string()}));
  const auto calls = install.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      std::vector<std::string>{"idevicerestore", "--ipsw-info", ipsw.string()}),
            calls.end());
}

TEST_F(RestoreTest, OutcomeFollowsTheExitStatusOnly) {
  ASSERT_EQ(choose(ipsw.string()).status, 200);
  struct Case {
    std::string script;
    std::string state;
    std::string message;
  };
  const Case cases[] = {
      {"out ERROR: Unable to restore device\nexit 0\n", "completed", "Операция завершена"},
      {"out Unable to restore device\nexit 1\n", "failed", "exit status 1"},
      {"out Firmware file cannot be opened.\nexit 255\n", "failed", "exit status 255"},
  };
  for (const Case& c : cases) {
    install.script("idevicerestore.ecid", c.script);
    ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
    const std::string record = waitUntilFinished();
    EXPECT_EQ(member(record, "state"), c.state) << c.script;
    EXPECT_EQ(member(record, "message"), c.message) << c.script;
    EXPECT_EQ(member(record, "log"), c.script.substr(4, c.script.find('\n') - 3)) << c.script;
  }
}

TEST_F(RestoreTest, MissingToolFailsWithAnEmptyLogFile) {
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

TEST_F(RestoreTest, CancelKillsTheToolAndKeepsWhatWasRead) {
  ASSERT_EQ(choose(ipsw.string()).status, 200);
  install.script("idevicerestore.ecid", "out first\nerr second\nsleep 30000\nout never\n");
  ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
  waitForJob([](const std::string& j) { return member(j, "log") == "first\nsecond\n"; });

  // A second restore while this one runs: detection and validation run, then 409.
  const std::size_t callsBefore = install.calls().size();
  HttpAnswer a = post("/api/restore", kConfirm);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, "{\"error\":\"другая операция уже выполняется\"}\n");
  const auto calls = install.calls();
  ASSERT_EQ(calls.size(), callsBefore + 2);
  EXPECT_EQ(calls[callsBefore][0], "irecovery");
  EXPECT_EQ(calls[callsBefore + 1][1], "--ipsw-info");
  EXPECT_EQ(post("/api/choose", "{\"path\":" + jsonString(ipsw.string()) + "}").status, 200);

  const auto running = install.unfinishedRuns();
  ASSERT_EQ(running.size(), 1u);
  a = post("/api/cancel", "");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"status\":\"stopping\"}\n");
  const std::string record = waitUntilFinished();
  EXPECT_EQ(member(record, "state"), "failed");
  EXPECT_EQ(member(record, "message"), "context canceled");
  EXPECT_EQ(member(record, "log"), "first\nsecond\n");
  EXPECT_FALSE(processRuns(running[0]));
  EXPECT_EQ(readFileText(logFiles().at(0)), "first\nsecond\n");
  EXPECT_EQ(post("/api/cancel", "").status, 400);
}

TEST_F(RestoreTest, ToolKilledFromOutsideFailsTheJobAndKeepsTheLog) {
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

TEST_F(RestoreTest, OverlongLineFailsButTheToolRunsToItsEnd) {
  ASSERT_EQ(choose(ipsw.string()).status, 200);
  writeFileText(install.fakeDir() / "long.out", "before\n" + std::string(5 << 20, 'x') + "\n");
  install.script("idevicerestore.ecid",
                 "cat long.out\nrepeat 20000 progress: 4 0.500000\nout DONE\n");
  ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
  const std::string record = waitUntilFinished();
  EXPECT_EQ(member(record, "state"), "failed");
  EXPECT_EQ(member(record, "message"), "a line of the tool's output is longer than 4 MiB");
  EXPECT_EQ(member(record, "log"), "before\n");
  EXPECT_TRUE(install.unfinishedRuns().empty()) << "the tool was stopped instead of drained";
}

TEST_F(RestoreTest, LongOutputKeepsTheLastBytesInTheJob) {
  ASSERT_EQ(choose(ipsw.string()).status, 200);
  install.script("idevicerestore.ecid", "repeat 50000 Uploading:   0.3\nout DONE\n");
  ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
  const std::string record = waitUntilFinished();
  EXPECT_EQ(member(record, "state"), "completed");
  const std::string log = member(record, "log");
  EXPECT_EQ(log.size(), 40000u);
  EXPECT_TRUE(log.ends_with("Uploading:   0.3\nDONE\n"));
  EXPECT_EQ(readFileText(logFiles().at(0)).size(), 50000u * 17 + 5);
}

TEST_F(RestoreTest, LogFileThatCannotBeCreatedFailsBeforeTheToolStarts) {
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

TEST_F(RestoreTest, ToolsWorkInTheLogsFolder) {
  // Newer restore tools leave a log file of their own in their working folder.
  ASSERT_EQ(choose(ipsw.string()).status, 200);
  install.script("idevicerestore.ecid", "out DONE\nwrite-cwd restore_1A2B_1714561387.log\n");
  install.script("idevicerestore.ipsw-info",
                 "out Supported Product Types: Watch6,1\nwrite-cwd ipsw-info.txt\n");
  ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
  EXPECT_EQ(member(waitUntilFinished(), "state"), "completed");
  const auto logs = install.serviceCache() / "Logs";
  EXPECT_TRUE(std::filesystem::exists(logs / "restore_1A2B_1714561387.log"));
  EXPECT_TRUE(std::filesystem::exists(logs / "ipsw-info.txt"));
  EXPECT_FALSE(std::filesystem::exists(install.root() / "restore_1A2B_1714561387.log"))
      << "the service's own working folder stays clean";
}

TEST_F(RestoreTest, AnIpswNamedLikeAnOptionIsPassedAsAPath) {
  writeFileText(install.root() / "-h.ipsw", "x");
  ASSERT_EQ(choose("-h.ipsw").status, 200);  // relative to the service's working folder
  install.script("idevicerestore.ecid", "out DONE\n");
  ASSERT_EQ(post("/api/restore", kConfirm).status, 200);
  waitUntilFinished();
  // Absolute: the tools work in another folder, and it cannot be taken for an option.
  EXPECT_EQ(lastCall("idevicerestore").back(), (install.root() / "-h.ipsw").string());
  const auto calls = install.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      std::vector<std::string>{"idevicerestore", "--ipsw-info",
                                               (install.root() / "-h.ipsw").string()}),
            calls.end());
}

TEST_F(RestoreTest, RefusalsInTheirOrder) {
  struct Case {
    std::string name;
    std::string setup;  // "none", "dfu", "dfu-no-ecid", "normal", "no-watch"
    bool chosen;
    std::string ipswInfo;  // script for --ipsw-info, "" keeps the default
    std::string body;
    std::string error;
    bool toolsRun;
  };
  const std::string padded = R"({"confirmation":"ПРОШИТЬ")" + std::string(1100, ' ') + "}";
  const Case cases[] = {
      {"empty body", "dfu", true, "", "", "EOF", false},
      {"cut by the limit", "dfu", true, "", padded, "unexpected EOF", false},
      {"lower case", "dfu", true, "", R"({"confirmation":"прошить"})",
       "для удаления данных введите ПРОШИТЬ", false},
      {"trailing blank", "dfu", true, "", R"({"confirmation":"ПРОШИТЬ "})",
       "для удаления данных введите ПРОШИТЬ", false},
      {"latin look-alikes", "dfu", true, "", R"({"confirmation":"ПPOШИTЬ"})",
       "для удаления данных введите ПРОШИТЬ", false},
      {"missing member", "dfu", true, "", R"({"confirm":"ПРОШИТЬ"})",
       "для удаления данных введите ПРОШИТЬ", false},
      {"no watch and no IPSW", "no-watch", false, "", kConfirm,
       "часы не обнаружены; проверьте адаптер, драйвер Apple и подключение", true},
      {"no usable ECID", "dfu-no-ecid", true, "", kConfirm, "DFU/Recovery и ECID не подтверждены",
       true},
      {"normal mode", "normal", true, "", kConfirm, "DFU/Recovery и ECID не подтверждены", true},
      {"no IPSW", "dfu", false, "", kConfirm, "сначала выберите IPSW", true},
      {"another model", "dfu", true, "out Supported Product Types: Watch7,1 Watch7,2\n", kConfirm,
       "IPSW не содержит модель Watch6,1", true},
      {"tool failed", "dfu", true, "out \nout   Failed to read from 'x'  \nexit 1\n", kConfirm,
       "IPSW не прошёл проверку: Failed to read from 'x'", true},
      {"no model line", "dfu", true, "out Product Version: (null)\n", kConfirm,
       "в IPSW не указаны поддерживаемые модели", true},
  };
  for (const Case& c : cases) {
    TestInstall fresh;
    ServiceProcess svc(fresh);
    ASSERT_TRUE(svc.started());
    writeFileText(fresh.fakeDir() / "dfu.out", kWatchInDfuQuery);
    if (c.setup == "dfu") fresh.script("irecovery.q", "cat dfu.out\n");
    if (c.setup == "dfu-no-ecid") {
      fresh.script("irecovery.q", "out ECID: 0\nout MODE: DFU\nout PRODUCT: Watch6,1\n");
    }
    if (c.setup == "normal") {
      fresh.script("idevice_id.l", "out 00008301-001A2C3D4E5F602E\n");
      fresh.script("ideviceinfo.u", "out ProductType: Watch6,1\nout UniqueChipID: 255\n");
    }
    fresh.script("idevicerestore.ipsw-info",
                 c.ipswInfo.empty() ? "out Supported Product Types: Watch6,1\n" : c.ipswInfo);
    const auto headers = sessionHeaders(svc.port(), svc.token());
    if (c.chosen) {
      writeFileText(fresh.root() / "w.ipsw", "x");
      ASSERT_EQ(call(svc.port(),
                     {.method = "POST",
                      .path = "/api/choose",
                      .headers = headers,
                      .body = "{\"PATH\":" + jsonString((fresh.root() / "w.ipsw").string()) + "}"})
                    .status,
                200)
          << c.name;
    }
    const HttpAnswer a = call(
        svc.port(), {.method = "POST", .path = "/api/restore", .headers = headers, .body = c.body});
    EXPECT_EQ(a.status, 400) << c.name;
    EXPECT_EQ(a.body, "{\"error\":" + jsonString(c.error) + "}\n") << c.name;
    EXPECT_EQ(!fresh.calls().empty(), c.toolsRun) << c.name;
    EXPECT_EQ(member(call(svc.port(), {.path = "/api/job"}).body, "state"), "") << c.name;
  }
}

TEST_F(RestoreTest, ChooseRefusalsAndAcceptedForms) {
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
