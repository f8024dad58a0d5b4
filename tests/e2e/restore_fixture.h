// The fixture of restore_test.cpp, shared with restore_posix_test.cpp (the checks that need POSIX).
// Included by test files only; its helpers live in an unnamed namespace of each.
#ifndef ORRELIN_TESTS_E2E_RESTORE_FIXTURE_H_
#define ORRELIN_TESTS_E2E_RESTORE_FIXTURE_H_

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "base/utf8_path.h"
#include "support/job_polling.h"
#include "support/json_answer.h"
#include "support/raw_http.h"
#include "support/service_process.h"
#include "support/test_data.h"

namespace orrelin::testing {
namespace {

using namespace std::chrono_literals;

// Gives a test one running service, scripted tools that show a Watch6,1 in DFU, and the steps of a
// restore: choose a file, post the confirmation, poll the job, then look at the logs and the
// recorded tool calls. SetUp writes the IPSW but does not choose it, so a test calls `choose`
// before it expects a restore to start. A test changes a tool's behaviour by scripting the same
// name again. The job record is passed around as JSON text, from which `member` takes single
// fields.
const char kConfirm[] = R"({"confirmation":"ПРОШИТЬ"})";

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Escapes only quotes and backslashes, so a"b becomes "a\"b"; control characters pass
    // unchanged and must not occur in the input.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A string member of the job record (or of another flat JSON answer).
std::string member(const std::string& json, const std::string& key) {
  const boost::json::object object = parseObject(json);
  // An absent member and one that is not a string both read as "", which is also how the state
  // looks before the first job.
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
    // Runs after each test's body, so text on the service's standard error fails a test whose own
    // checks passed.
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
                         std::chrono::seconds bound = kJobPollingBound) {
    return pollJobUntil(service.port(), done, bound);
  }
  std::string waitUntilFinished() {
    // A state of "" ends the wait as well, so this tells something only after a restore was
    // accepted.
    return waitForJob([](const std::string& j) { return member(j, "state") != "running"; });
  }
  std::vector<std::filesystem::path> logFiles() {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(install.serviceCache() / "Logs")) {
      out.push_back(e.path());
    }
    // Directory order is unspecified; sorting makes the result repeatable. Files that the tools
    // left in the folder are included.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> lastCall(const std::string& tool) {
    // Later matches overwrite earlier ones, and a tool that was not called gives an empty list.
    // After a restore this is the run, not the validation by the same tool.
    std::vector<std::string> last;
    for (const auto& c : install.calls()) {
      if (!c.empty() && c[0] == tool) last = c;
    }
    return last;
  }

  // `service` and `ipsw` are initialised from the install, so it has to stay declared before them.
  TestInstall install;
  ServiceProcess service{install};
  std::filesystem::path ipsw = install.root() / "Watch6,1_10.6_21U580_Restore.ipsw";
};

}  // namespace
}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_E2E_RESTORE_FIXTURE_H_
