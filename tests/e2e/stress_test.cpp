// Many clients at once against the real binary while downloads and restores start, finish
// and are cancelled: every answer must be one the route can give, and afterwards the service
// still answers, the job record is whole, no partial file and no child process is left. Under
// the tsan preset the same run checks the service for data races (its standard error must
// stay empty). ORRELIN_STRESS_SECONDS sets the length of the run (10 s unless set).
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <dirent.h>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "support/https_test_server.h"
#include "support/json_answer.h"
#include "support/raw_http.h"
#include "support/service_process.h"
#include "support/test_data.h"

namespace orrelin::testing {
namespace {

const char kCataloguePath[] = "/ios/watchOS/main.json";
const char kFilePath[] = "/fw/Watch6_Restore.ipsw";
constexpr int kClients = 8;

// atoi gives 0 for text that is not a number, so an unset variable, "abc", "0" and "-5" all lead
// to the default of 10 s.
std::chrono::seconds runLength() {
  const char* set = std::getenv("ORRELIN_STRESS_SECONDS");
  const int seconds = set != nullptr ? std::atoi(set) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 10);
}

// Live (not zombie) processes below `root`, found through /proc.
std::vector<pid_t> liveDescendants(pid_t root) {
  // The whole process table is read first and ancestry is worked out afterwards, because /proc
  // lists processes without regard to who started whom.
  std::map<pid_t, pid_t> parent;
  std::set<pid_t> zombies;
  DIR* proc = ::opendir("/proc");
  // If /proc cannot be opened the loop does not run, and the result is empty.
  while (dirent* e = proc != nullptr ? ::readdir(proc) : nullptr) {
    // Entries that are not processes, such as "self" or "meminfo", turn into 0 and are skipped.
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself contain spaces and parentheses, so the
    // fields are counted from the last one. In "12 (a) b) S 7 ..." the text from close + 2 is "S 7
    // ...": state S, parent 7.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;  // gone meanwhile
    std::istringstream rest(text.substr(close + 2));
    char state = '?';
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[pid] = ppid;
    if (state == 'Z' || state == 'X') zombies.insert(pid);
  }
  if (proc != nullptr) ::closedir(proc);
  std::vector<pid_t> out;
  for (const auto& [pid, ppid] : parent) {
    if (zombies.contains(pid)) continue;
    // Climbs from the parent upwards, so root itself is not reported. With root 100, 200 its child
    // and 300 a child of 200, the climb from 300 goes 200, 100 and matches. It gives up at process
    // 1 or at a parent missing from the table, which yields 0.
    for (pid_t up = ppid; up > 1; up = parent.contains(up) ? parent[up] : 0) {
      if (up == root) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

// The answers each kind of request may get.
struct Operation {
  const char* name;
  std::set<int> allowed;
};

TEST(StressTest, ManyClientsWhileJobsStartFinishAndAreCancelled) {
  // Processes that the tools leave behind become the test's, so none can hide.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  HttpsTestServer cdn;
  const std::string body = noise(4 * 1024 * 1024, 11);
  cdn.answer(kFilePath, ScriptedAnswer{.body = body});
  cdn.answer(kCataloguePath,
             ScriptedAnswer{.body = R"([{"version":"10.6.1","build":"21U580","signed":["Watch6,1"],
               "sources":[{"type":"ipsw","deviceMap":["Watch6,1"],"links":[{"url":")" +
                                    cdn.url(kFilePath) + R"(","preferred":true}],"size":1}]}])"});
  TestInstall install;
  writeFileText(install.fakeDir() / "dfu.out", kWatchInDfuQuery);
  install.script("irecovery.q", "cat dfu.out\n");
  install.script("idevicerestore.ipsw-info", "out Supported Product Types: Watch6,1\n");
  // The restore starts a process of its own that is set to outlast the script. Ending the job must
  // take that process down too, or the check of live descendants at the end finds it.
  install.script(
      "idevicerestore.ecid",
      "out started\ngrandchild 60000\nrepeat 200 progress: 1 0.5\nsleep 200\nout DONE\n");
  const std::filesystem::path localIpsw = install.root() / "local.ipsw";
  writeFileText(localIpsw, "PK local");
  ServiceProcess service(install, {"-native"},
                         {{"ORRELIN_CATALOG_URL", cdn.url(kCataloguePath)},
                          {"ORRELIN_CA_BUNDLE", cdn.caFile().string()},
                          {"ORRELIN_FIRMWARE_HOSTS", "localhost"}});
  ASSERT_TRUE(service.started());
  const std::uint16_t port = service.port();
  const auto session = sessionHeaders(port, service.token());
  // A copy whose first header is overwritten: this relies on sessionHeaders putting the token
  // first.
  auto badSession = session;
  badSession[0].second = std::string(64, '0');  // a wrong token

  const Operation operations[] = {
      {"GET /api/job", {200}},
      {"GET /api/status", {200}},
      {"GET /api/catalog", {200}},
      {"POST /api/choose", {200}},
      {"POST /api/choose (missing file)", {400}},
      {"POST /api/restore", {200, 400, 409}},
      {"POST /api/download", {200, 409}},
      {"POST /api/cancel", {200, 400}},
      {"wrong session", {403}},
      {"malformed body", {400}},
  };
  constexpr int kOperations = std::size(operations);
  // Guards counts alone. The unexpected counter is atomic because clients raise it in the middle
  // of their loops without the lock.
  std::mutex mu;
  std::map<std::pair<int, int>, long> counts;  // (operation, status) -> answers
  std::atomic<long> unexpected{0};

  // Checked between requests only, so a request begun just before the deadline still runs to its
  // end.
  const auto deadline = std::chrono::steady_clock::now() + runLength();
  const auto client = [&](unsigned seed) {
    // A fixed seed per client (1000 to 1007) repeats its choice of operations from run to run, but
    // how the clients interleave, and so the answers, still varies.
    std::mt19937 random(seed);
    // Each client tallies privately and merges once at the end, so the lock does not make clients
    // wait for each other between requests.
    std::map<std::pair<int, int>, long> mine;
    while (std::chrono::steady_clock::now() < deadline) {
      const int op = static_cast<int>(random() % kOperations);
      Call c;
      switch (op) {
        case 0:
          c = {.path = "/api/job"};
          break;
        case 1:
          c = {.path = "/api/status"};
          break;
        case 2:
          c = {.path = "/api/catalog"};
          break;
        case 3:
          c = {"POST", "/api/choose", session, R"({"path":")" + localIpsw.string() + R"("})"};
          break;
        case 4:
          c = {"POST", "/api/choose", session, R"({"path":"/nonexistent/x.ipsw"})"};
          break;
        case 5:
          c = {"POST", "/api/restore", session, R"({"confirmation":"ПРОШИТЬ"})"};
          break;
        case 6:
          c = {"POST", "/api/download", session, R"({"productType":"Watch6,1"})"};
          break;
        case 7:
          c = {"POST", "/api/cancel", session, ""};
          break;
        // Half of these carry the wrong token and half no session headers at all; both must get
        // 403 on each of the four routes.
        case 8: {
          static const char* const kGuarded[] = {"/api/choose", "/api/restore", "/api/download",
                                                 "/api/cancel"};
          c = {"POST", kGuarded[random() % 4], random() % 2 ? badSession : decltype(session){},
               "{}"};
          break;
        }
        default:
          // The session is valid and the body is cut off, so the 400 has to come from parsing the
          // body rather than from the session check.
          c = {"POST", random() % 2 ? "/api/download" : "/api/restore", session, "{"};
      }
      const HttpAnswer a = call(port, c);
      ++mine[{op, a.status}];
      if (!operations[op].allowed.contains(a.status)) {
        ++unexpected;
        ADD_FAILURE() << operations[op].name << " answered " << a.status << ": " << a.body;
      }
    }
    std::lock_guard lock(mu);
    for (const auto& [key, n] : mine) counts[key] += n;
  };
  const auto started = std::chrono::steady_clock::now();
  // The catalogue first, so that downloads can start.
  ASSERT_EQ(call(port, {.path = "/api/catalog"}).status, 200);
  // Threads start only after the last ASSERT that could leave the test early: returning with
  // unjoined threads would terminate the process.
  std::vector<std::thread> clients;
  for (unsigned i = 0; i < kClients; ++i) clients.emplace_back(client, 1000 + i);
  for (std::thread& t : clients) t.join();

  // The last job ends (cancelled if it still runs) and is recorded whole.
  call(port, {"POST", "/api/cancel", session, ""});
  // The clients have been joined, so nobody can start another job and the state settles. The loop
  // has no time limit of its own: a job stuck in "running" hangs the test here.
  boost::json::object job;
  do {
    job = parseObject(call(port, {.path = "/api/job"}).body);
  } while (textOf(job, "state") == "running");
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // There is no separate state for a cancelled job, so the record must end in one of these two.
  EXPECT_TRUE(textOf(job, "state") == "completed" || textOf(job, "state") == "failed")
      << textOf(job, "state");
  EXPECT_TRUE(textOf(job, "kind") == "download" || textOf(job, "kind") == "restore");
  EXPECT_FALSE(textOf(job, "startedAt").empty());
  EXPECT_FALSE(textOf(job, "finishedAt").empty());
  // For a completed download, progress is a count of bytes and must equal the length of the served
  // body.
  if (textOf(job, "kind") == "download" && textOf(job, "state") == "completed") {
    EXPECT_EQ(job.at("progress").as_int64(), static_cast<std::int64_t>(body.size()));
  }

  // Nothing half-done is left: no partial file, a finished download whole, no process.
  const std::filesystem::path folder = install.home() / "Downloads" / "Orrelin Firmware";
  // The folder may be absent when no download got far enough to make it.
  if (std::filesystem::exists(folder)) {
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();
      // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of noise.
      EXPECT_TRUE(readFileText(e.path()) == body) << e.path() << " is not the whole file";
    }
  }
  // Orphans of the service's tools are reparented to this process, the subreaper, so searching
  // below it finds them even when their own parent has died. The service is the one descendant
  // expected.
  for (const pid_t pid : liveDescendants(::getpid())) {
    EXPECT_EQ(pid, service.pid()) << "a process outlived its job";
  }
  EXPECT_EQ(call(port, {.path = "/api/job"}).status, 200) << "the service still answers";

  long requests = 0;
  long jobs = 0;
  long cancels = 0;
  long refused = 0;
  for (const auto& [key, n] : counts) {
    requests += n;
    const auto [op, status] = key;
    // 5 and 6 are the restore and download operations, where 200 means that a job started; 7 is
    // cancel, and 8 and 9 are the requests that must be refused.
    if ((op == 5 || op == 6) && status == 200) jobs += n;
    if (op == 7 && status == 200) cancels += n;
    if (op == 8 || op == 9) refused += n;
  }
  std::printf(
      "stress: %ld requests from %d clients in %.1f s, %ld jobs started, %ld cancel "
      "requests answered while a job ran, %ld hostile requests refused, %ld unexpected "
      "answers\n",
      requests, kClients, std::chrono::duration<double>(elapsed).count(), jobs, cancels, refused,
      unexpected.load());
  for (const auto& [key, n] : counts) {
    std::printf("stress:   %-32s %d  x%ld\n", operations[key.first].name, key.second, n);
  }
  // If no job had started, the checks for leftover files and processes would pass without having
  // tested anything.
  EXPECT_GT(jobs, 0);
  if (std::filesystem::exists(install.serviceStderr())) {
    EXPECT_EQ(readFileText(install.serviceStderr()), "");
  }
}

}  // namespace
}  // namespace orrelin::testing
