// How the real binary meets the end of its process and hostile limits while a restore
// runs: termination signals (also as a container's init), a file-size limit, and a tool that
// leaves a helper behind. (Being killed outright is in restore_test.cpp, on every platform.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/job_polling.h"
#include "support/json_answer.h"
#include "support/raw_http.h"
#include "support/service_process.h"

namespace orrelin::testing {
namespace {

using namespace std::chrono_literals;

const char kDfuQuery[] = "ECID: 0x1A2B\nMODE: DFU\nPRODUCT: Watch6,1\nMODEL: n157sap\n";

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.started());
    writeFileText(install.root() / "w.ipsw", "x");
    writeFileText(install.fakeDir() / "dfu.out", kDfuQuery);
    install.script("irecovery.q", "cat dfu.out\n");
    install.script("idevicerestore.ipsw-info", "out Supported Product Types: Watch6,1\n");
    // The file has to exist first, because choosing an absent path is answered with 400. The path
    // goes into the JSON unescaped, so the install root must hold no quote or backslash.
    ASSERT_EQ(
        post("/api/choose", "{\"path\":\"" + (install.root() / "w.ipsw").string() + "\"}").status,
        200);
  }

  HttpAnswer post(const std::string& path, const std::string& body) {
    return call(service.port(), {.method = "POST",
                                 .path = path,
                                 .headers = sessionHeaders(service.port(), service.token()),
                                 .body = body});
  }
  boost::json::object job() { return parseObject(call(service.port(), {.path = "/api/job"}).body); }
  // Polls the job until `done` holds; the last record.
  boost::json::object waitForJob(const std::function<bool(const boost::json::object&)>& done) {
    return parseObject(pollJobUntil(
        service.port(), [&](const std::string& body) { return done(parseObject(body)); }));
  }
  std::string logFileText() {
    // The tools work in this folder too and may leave files there, so the prefix picks out the
    // service's own log. Directory order is unspecified: the result is definite only while one run
    // has been made.
    for (const auto& e : std::filesystem::directory_iterator(install.serviceCache() / "Logs")) {
      if (e.path().filename().string().starts_with("restore-")) return readFileText(e.path());
    }
    return "<no log file>";
  }
  // Declared before the service, which is built from it; members are destroyed in reverse order,
  // so the install outlasts the process object.
  TestInstall install;
  ServiceProcess service{install};
};

TEST_F(LifecycleTest, TerminationSignalCancelsTheRestoreAndKeepsItsLog) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(sig));
    TestInstall fresh;
    ServiceProcess svc(fresh);
    ASSERT_TRUE(svc.started());
    writeFileText(fresh.root() / "w.ipsw", "x");
    writeFileText(fresh.fakeDir() / "dfu.out", kDfuQuery);
    fresh.script("irecovery.q", "cat dfu.out\n");
    fresh.script("idevicerestore.ipsw-info", "out Supported Product Types: Watch6,1\n");
    // The tool prints one line and then sleeps, so it is still at work when the signal arrives.
    fresh.script("idevicerestore.ecid", "out flashing\nsleep 30000\nout never\n");
    const auto headers = sessionHeaders(svc.port(), svc.token());
    ASSERT_EQ(
        call(svc.port(), {.method = "POST",
                          .path = "/api/choose",
                          .headers = headers,
                          .body = "{\"path\":\"" + (fresh.root() / "w.ipsw").string() + "\"}"})
            .status,
        200);
    ASSERT_EQ(call(svc.port(), {.method = "POST",
                                .path = "/api/restore",
                                .headers = headers,
                                .body = R"({"confirmation":"ПРОШИТЬ"})"})
                  .status,
              200);
    // Polls without a pause until the line is in the job. Running out of the 20 s fails nothing
    // here; the log comparison at the end of the round would show it.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (textOf(parseObject(call(svc.port(), {.path = "/api/job"}).body), "log") !=
               "flashing\n" &&
           std::chrono::steady_clock::now() < until) {
    }
    // Taken while the service lives, as the id is needed afterwards to see that the tool went with
    // it.
    const std::vector<ProcessId> tool = fresh.unfinishedRuns();
    ASSERT_EQ(tool.size(), 1u);

    ASSERT_EQ(::kill(svc.pid(), sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(svc.pid(), &status, 0), svc.pid());
    // WIFSIGNALED holds only when the signal itself ended the process, so a plain exit with status
    // 143 (128 + 15 for SIGTERM) would not pass.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(waitUntilGone(tool[0], 10s)) << "the restore tool outlived the service";
    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(fresh.serviceCache() / "Logs")) {
      log = readFileText(e.path());
    }
    EXPECT_EQ(log, "flashing\n");
  }
}

// The child that `parent` started (0 when there is none).
pid_t childOf(pid_t parent) {
  // The kernel lists children by the thread that started them. The main thread's id equals the
  // process id, so children of other threads do not show here.
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                         "/children");
  pid_t child = 0;
  return children >> child ? child : 0;
}

// The process's id in the innermost PID namespace it belongs to (the last of NSpid).
pid_t idInItsNamespace(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("NSpid:")) continue;
    // Skips the six characters of "NSpid:". The ids run from the outermost namespace to the
    // innermost: "NSpid: 4321 1" leaves `last` at 1.
    std::istringstream ids(line.substr(6));
    pid_t id = 0;
    pid_t last = 0;
    while (ids >> id) last = id;
    return last;
  }
  return 0;
}

// As the first process of a PID namespace (a container's init), to which the kernel delivers
// no signal whose action is the default, the service still ends on SIGTERM.
TEST(ContainerInitTest, TheServiceEndsOnSigtermAsTheFirstProcessOfAPidNamespace) {
  const char* const unshare = "/usr/bin/unshare";
  // Tries the namespace options of the real run on /bin/true, so a system that refuses them skips
  // the test instead of failing it.
  const std::string probe =
      std::string(unshare) + " --user --map-root-user --pid --fork /bin/true >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0) {
    GTEST_SKIP() << "no private PID namespace here: `unshare --user --pid --fork` is refused";
  }
  TestInstall install;
  // A new PID namespace holds only the children of the process that asked for it, hence --fork.
  // With --kill-child the service does not outlive unshare when the test stops that.
  ServiceProcess service(
      install, {"-native"}, {},
      {unshare, "--user", "--map-root-user", "--pid", "--fork", "--kill-child", "--"});
  ASSERT_TRUE(service.started());
  // service.pid() is unshare's id here; the service is its child.
  const pid_t init = childOf(static_cast<pid_t>(service.pid()));
  ASSERT_NE(init, 0) << "unshare started no child";
  // Without id 1 the default action of SIGTERM would end the process, and the test would prove
  // nothing.
  ASSERT_EQ(idInItsNamespace(init), 1);
  EXPECT_EQ(call(service.port(), {.path = "/api/job"}).status, 200);
  ASSERT_EQ(::kill(init, SIGTERM), 0);
  EXPECT_TRUE(waitUntilGone(init, 10s)) << "the service let SIGTERM pass";
}

TEST_F(LifecycleTest, FileSizeLimitFailsLogWritesWithoutKillingTheService) {
  const rlimit small{4096, 4096};
  // Set on the running process, so SetUp was not under the limit. A write beyond it raises
  // SIGXFSZ, whose default action kills; with the signal ignored the write fails with EFBIG.
  ASSERT_EQ(::prlimit(service.pid(), RLIMIT_FSIZE, &small, nullptr), 0);
  install.script("idevicerestore.ecid", "repeat 1000 progress: 4 0.500000\nout DONE\n");
  ASSERT_EQ(post("/api/restore", R"({"confirmation":"ПРОШИТЬ"})").status, 200);
  const auto record =
      waitForJob([](const boost::json::object& j) { return textOf(j, "state") != "running"; });
  EXPECT_EQ(textOf(record, "state"), "completed");
  EXPECT_TRUE(textOf(record, "log").ends_with("progress: 4 0.500000\nDONE\n"));
  // The progress line has 20 characters and a line feed, and "DONE" with its own makes 5: 21005
  // bytes, about five times what the log file may hold.
  EXPECT_EQ(textOf(record, "log").size(), 1000u * 21 + 5) << "the job keeps every line";
  EXPECT_LE(logFileText().size(), 4096u);
  EXPECT_TRUE(processRuns(service.pid()));
  EXPECT_EQ(call(service.port(), {.path = "/api/job"}).status, 200);
}

TEST_F(LifecycleTest, HelperInASessionOfItsOwnDoesNotHoldTheRestoreOrTheStatusOpen) {
  // A helper that holds the tool's output open would keep a reader waiting for end of file, so the
  // run has to end with the tool itself.
  install.script("idevicerestore.ecid", "out started\nsession-helper 30000\nout done\n");
  ASSERT_EQ(post("/api/restore", R"({"confirmation":"ПРОШИТЬ"})").status, 200);
  const auto record =
      waitForJob([](const boost::json::object& j) { return textOf(j, "state") != "running"; });
  EXPECT_EQ(textOf(record, "state"), "completed") << "the run waited for the helper";
  EXPECT_EQ(textOf(record, "log"), "started\ndone\n");
  EXPECT_EQ(post("/api/cancel", "").status, 400) << "no job may stay running";

  // Detection: a recovery query that leaves such a helper is answered at once too.
  install.script("irecovery.q", "cat dfu.out\nsession-helper 30000\n");
  // A raw connection lets the wait for the answer have its own bound of 10 s.
  RawConnection conn(service.port());
  conn.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port()) +
            "\r\n\r\n");
  const auto answer = conn.readAnswer(false, 10s);
  ASSERT_TRUE(answer) << "the status waited for the helper";
  EXPECT_EQ(parseObject(answer->body)["hint"], "Recovery/DFU обнаружен");

  // Sessions of their own keep the helpers alive after their tools, so the test ends them by the
  // ids in helper.pid.
  for (const std::string& line : {readFileText(install.fakeDir() / "helper.pid")}) {
    std::istringstream pids(line);
    pid_t pid;
    while (pids >> pid) ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace orrelin::testing
