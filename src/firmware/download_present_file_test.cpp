// A download whose final file is there already: with the catalogue's SHA-256 it completes
// without a transfer; in every other case the download runs as it would without the file.
#include <gtest/gtest.h>

#include <future>

#include "base/internal/sha256.h"
#include "base/utf8_path.h"
#include "firmware/download.h"
#include "support/fake_env.h"
#include "support/fake_http_client.h"
#include "support/temp_dir.h"

namespace orrelin {
namespace {

using testing::readFileText;
using testing::writeFileText;

const char kBody[] = "the new firmware";  // what the CDN serves
const std::int64_t kBodySize = 16;

std::string digestOf(const std::string& data) {
  Sha256 digest = Sha256::make().value();
  digest.update(data);
  return digest.finishHex();
}

class PresentFileTest : public ::testing::Test {
 public:  // the cases' set-up functions reach into the fixture
  void SetUp() override {
    cdn.respond(200, kBody);
    std::filesystem::create_directories(folder);
    row.productType = "Watch6,1";
    row.isSigned = true;
    row.url = "https://updates.cdn-apple.com/w/Watch6_Restore.ipsw";
    row.filename = "Watch6_Restore.ipsw";
    row.sha256 = digestOf(kBody);
    row.size = kBodySize;
  }

  // Runs the download as the service's job; the finished record.
  Job runJob() {
    Job start;
    start.kind = "download";
    start.state = kJobRunning;
    start.message = kDownloadStarting + row.filename;
    start.total = row.size;
    EXPECT_FALSE(jobs.startJob(start, [this](const Context& context) {
      return downloader.performDownload(context, row);
    }));
    jobs.waitForWorker();
    return jobs.snapshot();
  }

  testing::TempDir dir;
  std::filesystem::path home = dir.path() / "home";
  std::filesystem::path folder = home / "Downloads" / "Orrelin Firmware";
  std::filesystem::path finalPath = folder / "Watch6_Restore.ipsw";
  Firmware row;

  testing::FakeClock clock;
  testing::FakeThreads threads;
  testing::FaultyFileSystem files;
  testing::FakeHttpClient catalogHttp;
  testing::FakeHttpClient cdn;
  testing::FakeProcessLauncher processes;
  ToolRunner tools{processes, files, dir.path() / "bin"};
  CatalogCache catalog{CatalogDeps{catalogHttp, tools, clock, "https://catalog.example/main.json",
                                   FirmwareHosts{"updates.cdn-apple.com"}}};
  const FirmwareHosts appleHosts{"updates.cdn-apple.com"};
  IpswSelection selection{files};
  JobTracker jobs{clock, threads};
  Downloader downloader{DownloadDeps{catalog, appleHosts, cdn, selection, jobs, files, threads,
                                     [this] { return home; }, clock}};
};

TEST_F(PresentFileTest, TheCheckedFileCompletesTheDownloadWithoutATransfer) {
  const struct {
    const char* name;
    std::string sha256;
    std::int64_t size;
  } cases[] = {
      {"digest and size", digestOf(kBody), kBodySize},
      {"digest in capitals",
       [] {
         std::string upper = digestOf(kBody);
         for (char& c : upper) c = static_cast<char>(std::toupper(c));
         return upper;
       }(),
       kBodySize},
      {"no size in the catalogue", digestOf(kBody), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFileText(finalPath, kBody);
    selection.select("");
    files.bytesRead = 0;
    row.sha256 = c.sha256;
    row.size = c.size;
    const Job job = runJob();
    EXPECT_EQ(job.state, kJobCompleted) << job.message;
    EXPECT_EQ(job.message, kPresentFileSelected);
    EXPECT_EQ(job.progress, kBodySize) << "the hashing's progress";
    EXPECT_EQ(job.total, kBodySize);
    EXPECT_EQ(files.bytesRead, kBodySize);
    EXPECT_TRUE(cdn.calls().empty()) << "no request to the CDN";
    EXPECT_EQ(readFileText(finalPath), kBody);
    EXPECT_EQ(selection.selectedIPSW(), utf8Path(finalPath));
  }
}

// Anything but the checked file: the download runs as it would without it, and the file is
// read only when it may be the one (a regular file of the catalogue's size, with a digest to
// compare).
TEST_F(PresentFileTest, AnythingElseIsDownloadedAgain) {
  struct Case {
    const char* name;
    std::function<void(PresentFileTest&)> arrange;
    std::int64_t bytesRead;
  };
  const Case cases[] = {
      {"another digest, same size",
       [](PresentFileTest& t) { writeFileText(t.finalPath, "the old firmware"); }, kBodySize},
      {"no digest in the catalogue",
       [](PresentFileTest& t) {
         writeFileText(t.finalPath, kBody);
         t.row.sha256 = "";
       },
       0},
      {"another size", [](PresentFileTest& t) { writeFileText(t.finalPath, "the new firmware!"); },
       0},
      {"cut short", [](PresentFileTest& t) { writeFileText(t.finalPath, ""); }, 0},
      {"unreadable",
       [](PresentFileTest& t) {
         writeFileText(t.finalPath, kBody);
         t.files.failReadsFrom = "Watch6_Restore.ipsw";
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Firmware original = row;
    selection.select("");
    files.bytesRead = 0;
    const std::size_t callsBefore = cdn.calls().size();
    c.arrange(*this);
    const Job job = runJob();
    EXPECT_EQ(job.state, kJobCompleted) << job.message;
    EXPECT_EQ(job.message, kJobDoneMessage);
    EXPECT_EQ(job.progress, kBodySize) << "the transfer's progress";
    EXPECT_EQ(files.bytesRead, c.bytesRead);
    EXPECT_EQ(cdn.calls().size(), callsBefore + 1);
    EXPECT_EQ(readFileText(finalPath), kBody);
    EXPECT_EQ(selection.selectedIPSW(), utf8Path(finalPath));
    row = original;
    files.failReadsFrom.clear();
  }
}

// A link at the final file's name is not followed, even to the right bytes: the download
// runs and puts its file in the link's place.
TEST_F(PresentFileTest, ALinkIsNotTakenForTheFile) {
  const std::filesystem::path elsewhere = dir.path() / "elsewhere.ipsw";
  writeFileText(elsewhere, kBody);
  std::error_code ec;
  std::filesystem::create_symlink(elsewhere, finalPath, ec);
  if (ec) GTEST_SKIP() << "no symbolic link can be made here: " << ec.message();
  const Job job = runJob();
  EXPECT_EQ(job.message, kJobDoneMessage);
  EXPECT_EQ(files.bytesRead, 0);
  EXPECT_EQ(cdn.calls().size(), 1u);
  EXPECT_FALSE(std::filesystem::is_symlink(finalPath));
  EXPECT_EQ(readFileText(finalPath), kBody);
}

// A cancel while the file is hashed ends the job with the download's text: the file stays,
// nothing is selected, nothing fetched.
TEST_F(PresentFileTest, CancelWhileHashing) {
  writeFileText(finalPath, kBody);
  files.stallReadsFrom = "Watch6_Restore.ipsw";
  auto [context, cancel] = withCancel(Context::background());
  std::future<Error> outcome = std::async(
      std::launch::async, [this, &context] { return downloader.performDownload(context, row); });
  ASSERT_TRUE(files.stalledReads->waitForArrivals(1));
  EXPECT_EQ(jobs.snapshot().message, kCheckingPresentFile + row.filename);
  cancel.cancel();
  files.stalledReads->open();
  const Error e = outcome.get();
  EXPECT_EQ(e.text(), kDownloadCanceled);
  EXPECT_TRUE(e.is(ErrorKind::kCanceled));
  EXPECT_TRUE(cdn.calls().empty());
  EXPECT_EQ(readFileText(finalPath), kBody);
  EXPECT_EQ(selection.selectedIPSW(), "");
}

}  // namespace
}  // namespace orrelin
