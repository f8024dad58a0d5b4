// How long the real front-end waits for a service that accepts and never answers, and that
// its limits cover what the service's own bounds let a call take.
#include <gtest/gtest.h>

#include "catalog/catalog_cache.h"
#include "cli/call_limits.h"
#include "device/detection.h"
#include "restore/restorer.h"
#include "support/cli_process.h"
#include "support/silent_listener.h"

namespace orrelin::testing {
namespace {

TEST(CliCallLimits, ASilentServiceIsToldAboutAndGivenUpAtTheCallsLimit) {
  TestInstall install;
  SilentListener silent;
  // The variables: no note about a token in the arguments.
  const CliResult r =
      runCli(install, {"job"}, {{"ORRELIN_SERVICE_URL", silent.url()}, {"ORRELIN_TOKEN", "t"}});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Служба медленно отвечает: ответа на GET /api/job нет уже 5 с; ждём не дольше 10 с.\n"
            "служба " +
                silent.url() + " не ответила на GET /api/job за 10 с\n");
  EXPECT_TRUE(silent.waitForConnections(1));
}

TEST(CliCallLimits, CoverWhatTheServicesOwnBoundsLetACallTake) {
  EXPECT_EQ(cli::kDetectionBound, orrelin::kDetectionBound);
  EXPECT_EQ(cli::kCatalogueBound, kCatalogRequestTimeout);
  EXPECT_EQ(cli::kIpswCheckBound, kValidationBound);
  // A status request may wait for a running detection, then for its own.
  EXPECT_GT(cli::callLimit("GET", "/api/status"), 2 * orrelin::kDetectionBound);
  EXPECT_GT(cli::callLimit("GET", "/api/catalog"), kCatalogRequestTimeout);
  EXPECT_GT(cli::callLimit("POST", "/api/restore"), orrelin::kDetectionBound + kValidationBound);
  for (const auto& [method, path] :
       {std::pair{"GET", "/api/job"}, std::pair{"POST", "/api/cancel"}}) {
    EXPECT_LE(cli::callLimit(method, path), std::chrono::seconds(10)) << path;
  }
}

}  // namespace
}  // namespace orrelin::testing
