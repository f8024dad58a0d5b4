// The fixture of the transfer tests (download_transfer_test.cpp,
// download_transfer_bounds_test.cpp): a download over a fake CDN (the HTTP-client seam), a fake
// clock and real files. Included by test files only; its helpers live in an unnamed namespace of
// each.
#ifndef ORRELIN_FIRMWARE_DOWNLOAD_TRANSFER_FIXTURE_H_
#define ORRELIN_FIRMWARE_DOWNLOAD_TRANSFER_FIXTURE_H_

#include <gtest/gtest.h>

#include <future>

#include "base/http_range.h"
#include "base/internal/sha256.h"
#include "base/utf8_path.h"
#include "firmware/download.h"
#include "firmware/download_transfer.h"
#include "support/fake_env.h"
#include "support/fake_http_client.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace orrelin {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpClient;
using testing::readFileText;
using testing::writeFileText;

// A bound that only turns a hang into a failure; no test waits for it to pass.
constexpr auto kHang = 20s;
constexpr std::size_t kPiece = FakeHttpClient::kPiece;
const char kEtag[] = R"("6a1f-5f0e3c2b1a")";
const char kLastModified[] = "Mon, 16 Sep 2024 17:00:00 GMT";
const char kUrl[] = "https://updates.cdn-apple.com/w/Watch6_Restore.ipsw";

std::string sha256Of(const std::string& data) {
  Sha256 digest = Sha256::make().value();
  digest.update(data);
  return digest.finishHex();
}

FakeHttpClient::Twist cutAfter(std::size_t bytes, std::string error = "") {
  FakeHttpClient::Twist twist;
  twist.breakAfter = bytes;
  if (!error.empty()) twist.error = Error(std::move(error));
  return twist;
}

FakeHttpClient::Twist answer(int status, std::string contentRange, std::string body = "") {
  HttpResponse head;
  head.status = status;
  head.contentRange = std::move(contentRange);
  head.contentLength = static_cast<std::int64_t>(body.size());
  head.body = std::move(body);
  return FakeHttpClient::Twist{.answer = std::move(head)};
}

class DownloadTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder);
    writeFileText(finalPath, "the old firmware");
    row.productType = "Watch6,1";
    row.isSigned = true;
    row.url = kUrl;
    row.filename = "Watch6_Restore.ipsw";
    row.sha256 = sha256Of(body);
    row.size = static_cast<std::int64_t>(body.size());
    cdn.serve({.body = body, .etag = kEtag, .lastModified = kLastModified});
  }

  Error download() { return downloader.performDownload(context, row); }
  std::future<Error> downloadInBackground() {
    return std::async(std::launch::async, [this] { return download(); });
  }
  // Waits for the pause of `length` to be set, then lets it pass. When it never comes, the
  // job is cancelled so that the download in the background ends and the test can too.
  void passPause(SteadyClock::duration length) {
    const SteadyClock::time_point end = clock.steadyNow() + length;
    if (!clock.waitForAlarmAt(end)) {
      job.second.cancel();
      FAIL() << "no pause of " << std::chrono::duration<double>(length).count() << " s";
    }
    clock.advance(length);
  }
  // The same for a call of the fake CDN that stalls.
  void awaitStall() {
    if (!cdn.waitForStalls(1)) {
      job.second.cancel();
      FAIL() << "no call stalled";
    }
  }
  static Error outcomeOf(std::future<Error>& outcome) {
    if (outcome.wait_for(kHang) != std::future_status::ready) {
      ADD_FAILURE() << "the download did not end";
      return Error("hung");
    }
    return outcome.get();
  }

  void expectCompleted(const Error& e, const std::string& content) {
    ASSERT_FALSE(e) << e.text();
    EXPECT_TRUE(readFileText(finalPath) == content) << "the file holds exactly the body";
    EXPECT_FALSE(std::filesystem::exists(partialPath));
    EXPECT_EQ(selection.selectedIPSW(), utf8Path(finalPath));
    EXPECT_EQ(jobs.snapshot().progress, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(jobs.snapshot().total, static_cast<std::int64_t>(content.size()));
  }
  // Nothing of a failed run is left: the old file as it was, no partial file, no selection.
  void expectNothingChanged() {
    EXPECT_EQ(readFileText(finalPath), "the old firmware");
    EXPECT_FALSE(std::filesystem::exists(partialPath));
    EXPECT_EQ(selection.selectedIPSW(), "");
  }
  std::vector<std::optional<std::string>> rangesAsked() const {
    std::vector<std::optional<std::string>> ranges;
    for (const FakeHttpClient::Call& call : cdn.calls()) ranges.push_back(call.header("Range"));
    return ranges;
  }

  testing::TempDir dir;
  std::filesystem::path home = dir.path() / "home";
  std::filesystem::path folder = home / "Downloads" / "Orrelin Firmware";
  std::filesystem::path finalPath = folder / "Watch6_Restore.ipsw";
  std::filesystem::path partialPath = folder / "Watch6_Restore.ipsw.part";
  // Several pieces and some, so that cuts fall inside, at and between pieces.
  const std::string body = testing::noise(5 * kPiece + 321);
  Firmware row;

  testing::FakeClock clock;
  testing::FakeThreads threads;
  testing::FakeProcessLauncher processes;
  testing::FaultyFileSystem files;
  testing::FakeHttpClient catalogHttp;
  testing::FakeHttpClient cdn;
  ToolRunner tools{processes, files, dir.path() / "bin"};
  CatalogCache catalog{CatalogDeps{catalogHttp, tools, clock, "https://catalog.example/main.json",
                                   FirmwareHosts{"updates.cdn-apple.com"}}};
  const FirmwareHosts appleHosts{"updates.cdn-apple.com"};
  IpswSelection selection{files};
  JobTracker jobs{clock, threads};
  std::pair<Context, CancelHandle> job = withCancel(Context::background());
  const Context& context = job.first;
  Downloader downloader{DownloadDeps{catalog, appleHosts, cdn, selection, jobs, files, threads,
                                     [this] { return home; }, clock}};
};

}  // namespace
}  // namespace orrelin

#endif  // ORRELIN_FIRMWARE_DOWNLOAD_TRANSFER_FIXTURE_H_
