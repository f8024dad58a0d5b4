// The real binary under a low limit on open descriptors, started through prlimit(1): idle
// connections beyond what the limit allows lock no client out, the soft limit is raised to
// the hard one, and the device tools get the limit the service was started with.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/json_answer.h"
#include "support/raw_http.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace orrelin::testing {
namespace {

using namespace std::chrono_literals;

// A bound that only turns a hang into a failure; no test waits for it to pass.
constexpr auto kHang = 10s;
constexpr char kDfuQuery[] = "ECID: 0x1A2B\nMODE: DFU\nPRODUCT: Watch6,1\nMODEL: n157sap\n";

// prlimit(1) starting the service with `nofile` ("soft:hard", or one number for both).
std::vector<std::string> underLimit(const std::string& nofile) {
  return {"/usr/bin/prlimit", "--nofile=" + nofile, "--"};
}

// The soft and hard "Max open files" of a /proc/<pid>/limits text.
std::pair<std::string, std::string> openFiles(const std::string& limits) {
  std::istringstream lines(limits);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream words(line.substr(std::string("Max open files").size()));
    std::pair<std::string, std::string> out;
    words >> out.first >> out.second;
    return out;
  }
  return {"?", "?"};
}

std::string getRequest(const ServiceProcess& service, const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port()) +
         "\r\n\r\n";
}

TEST(DescriptorLimitPosixTest, IdleConnectionsBeyondTheLimitLockNobodyOut) {
  for (const int limit : {64, 256}) {
    TestInstall install;
    writeFileText(install.fakeDir() / "dfu.out", kDfuQuery);
    install.script("irecovery.q", "cat dfu.out\n");
    ServiceProcess service(install, {"-native"}, {}, underLimit(std::to_string(limit)));
    ASSERT_TRUE(service.started()) << limit;

    // Twice as many kept-alive connections as the service may hold descriptors.
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 2 * limit; ++i) {
      idle.push_back(std::make_unique<RawConnection>(service.port()));
      idle.back()->send(getRequest(service, "/api/job"));
      ASSERT_TRUE(idle.back()->readAnswer(false, kHang)) << limit << ": connection " << i;
    }
    // A new client is served, and the service still has descriptors for the device tools.
    RawConnection client(service.port());
    client.send(getRequest(service, "/api/status"));
    const auto answer = client.readAnswer(false, kHang);
    ASSERT_TRUE(answer) << limit << ": the new client was locked out";
    EXPECT_EQ(answer->status, 200) << limit;
    const boost::json::object status = parseObject(answer->body);
    ASSERT_TRUE(status.contains("device") && status.at("device").is_object())
        << limit << ": " << answer->body;
    EXPECT_EQ(textOf(status.at("device").as_object(), "productType"), "Watch6,1") << limit;
    EXPECT_TRUE(processRuns(service.pid())) << limit;
  }
}

TEST(DescriptorLimitPosixTest, SoftLimitIsRaisedToTheHardOneAndToolsGetTheOriginal) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  const rlim_t hard = std::min<rlim_t>(own.rlim_max, 4096);
  if (hard <= 64) GTEST_SKIP() << "the hard limit here is " << hard;
  TestInstall install;
  writeFileText(install.fakeDir() / "dfu.out", kDfuQuery);
  install.script("irecovery.q", "cat /proc/self/limits\ncat dfu.out\n");
  ServiceProcess service(install, {"-native"}, {}, underLimit("64:" + std::to_string(hard)));
  ASSERT_TRUE(service.started());

  const auto serviceLimit =
      openFiles(readFileText("/proc/" + std::to_string(service.pid()) + "/limits"));
  EXPECT_EQ(serviceLimit.first, std::to_string(hard)) << "the service's soft limit";
  EXPECT_EQ(serviceLimit.second, std::to_string(hard)) << "the service's hard limit";

  const HttpAnswer a = call(service.port(), {.path = "/api/status"});
  const boost::json::object status = parseObject(a.body);
  ASSERT_TRUE(status.contains("device") && status.at("device").is_object()) << a.body;
  const auto toolLimit = openFiles(textOf(status.at("device").as_object(), "raw"));
  EXPECT_EQ(toolLimit.first, "64") << "a tool's soft limit";
  EXPECT_EQ(toolLimit.second, std::to_string(hard)) << "a tool's hard limit";
}

}  // namespace
}  // namespace orrelin::testing
