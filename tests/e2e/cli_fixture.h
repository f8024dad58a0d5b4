// The fixture of the front-end's POSIX-only end-to-end tests (cli_signals_posix_test.cpp,
// cli_terminal_posix_test.cpp): a local HTTPS server with a catalogue whose one signed model
// links a file that arrives half and then stalls, so that a download runs until it is
// cancelled. Included by test files only; its helpers live in an unnamed namespace of each.
#ifndef ORRELIN_TESTS_E2E_CLI_FIXTURE_H_
#define ORRELIN_TESTS_E2E_CLI_FIXTURE_H_

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/cli_process.h"
#include "support/https_test_server.h"
#include "support/json_answer.h"
#include "support/raw_http.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace orrelin::testing {
namespace {

const char kCataloguePath[] = "/ios/watchOS/main.json";
const char kFilePath[] = "/fw/Watch6_Restore.ipsw";

// The processes that `pid` started and that still run (its children in /proc).
[[maybe_unused]] std::vector<pid_t> childrenOf(ProcessId pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> out;
  pid_t child;
  while (in >> child) out.push_back(child);
  return out;
}

class CliStallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.answer(kCataloguePath,
                  ScriptedAnswer{.body = R"([{"version":"10.6.1","build":"21U580","signed":true,
      "sources":[{"type":"ipsw","deviceMap":["Watch6,1"],"links":[{"url":")" +
                                         server.url(kFilePath) + R"("}],"size":)" +
                                         std::to_string(body.size()) + "}]}]"});
    server.answer(kFilePath, ScriptedAnswer{.body = body.substr(0, body.size() / 2),
                                            .declaredLength = body.size(),
                                            .stallAfterBody = true});
  }
  std::map<std::string, std::string> env() const {
    return {{"ORRELIN_CATALOG_URL", server.url(kCataloguePath)},
            {"ORRELIN_CA_BUNDLE", server.caFile().string()},
            {"ORRELIN_FIRMWARE_HOSTS", "localhost"}};
  }
  HttpsTestServer server;
  TestInstall install;
  const std::string body = noise(4 * 1024 * 1024);
  const std::filesystem::path partialFile =
      install.home() / "Downloads" / "Orrelin Firmware" / "Watch6_Restore.ipsw.part";
};

}  // namespace
}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_E2E_CLI_FIXTURE_H_
