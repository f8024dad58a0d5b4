// A firmware download whose connection the local HTTPS "CDN" cuts mid-way, end to end: the
// service asks for the rest and completes the same file, or, from a server that ignores
// ranges, starts over; either way the digest is checked and the file is whole. A CDN that
// sends past the end it declares, splices a changed file or creeps on cannot make the
// service fill the disk, keep a spliced file or spin.
#include "e2e/download_fixture.h"

namespace orrelin::testing {
namespace {

const char kEtag[] = R"("5f3a-61d2c8e9a0b4f")";

// A suite of its own: each file's DownloadTest is its own class.
class DownloadResumeTest : public DownloadTest {
 protected:
  // Serves a catalogue whose row for the file at `path` has no SHA-256.
  void serveCatalogueWithoutDigest(const std::string& path) {
    server.answer(kCataloguePath,
                  ScriptedAnswer{.body = catalogue(server.url(path), "",
                                                   static_cast<std::int64_t>(body.size()))});
  }
  std::vector<RecordedRequest> requestsFor(const std::string& path) const {
    std::vector<RecordedRequest> asked;
    for (const RecordedRequest& r : server.requests()) {
      if (r.target == path) asked.push_back(r);
    }
    return asked;
  }
};

TEST_F(DownloadResumeTest, ABodyCutMidWayIsResumedOrStartedOver) {
  const std::size_t cut = body.size() / 2 + 17;
  const struct {
    const char* name;
    bool honoursRanges;
  } cases[] = {
      {"server honours ranges", true},
      {"server ignores ranges", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string(c.honoursRanges ? "/ranges" : "/whole") + kFilePath;
    server.answer(path, ScriptedAnswer{.headers = {{"ETag", kEtag}},
                                       .body = body,
                                       .honoursRanges = c.honoursRanges,
                                       .cutOnceAt = cut});
    serveCatalogue(static_cast<std::int64_t>(body.size()), "", path);
    ServiceProcess fresh(install, {"-native"}, env());
    ASSERT_TRUE(fresh.started());
    placeEarlierFile();
    const boost::json::object record = downloadOn(fresh);
    EXPECT_EQ(textOf(record, "state"), "completed") << textOf(record, "message");
    EXPECT_EQ(number(record, "progress"), static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(number(record, "total"), static_cast<std::int64_t>(body.size()));
    EXPECT_TRUE(readFileText(finalFile) == body) << "the file holds exactly the body";
    EXPECT_FALSE(std::filesystem::exists(partialFile));

    std::vector<RecordedRequest> asked;
    for (const RecordedRequest& r : server.requests()) {
      if (r.target == path) asked.push_back(r);
    }
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].header("Range"), std::nullopt);
    EXPECT_EQ(asked[1].header("Range"), "bytes=" + std::to_string(cut) + "-");
    EXPECT_EQ(asked[1].header("If-Range"), kEtag);
  }
}

// A resume answered 206 with the right Content-Range, no length and then more bytes without
// end: the service stops at the range's last byte, even with no size in the catalogue.
TEST_F(DownloadResumeTest, A206ThatSendsPastItsRangeStopsThere) {
  const std::string path = std::string("/overrun") + kFilePath;
  server.answer(path, ScriptedAnswer{.headers = {{"ETag", kEtag}},
                                     .body = body,
                                     .honoursRanges = true,
                                     .cutOnceAt = body.size() / 3,
                                     .overrunRanges = 16 * 1024 * 1024});
  serveCatalogue(0, "", path);
  ServiceProcess fresh(install, {"-native"}, env());
  ASSERT_TRUE(fresh.started());
  placeEarlierFile();
  const boost::json::object record = downloadOn(fresh);
  EXPECT_EQ(textOf(record, "state"), "failed");
  EXPECT_EQ(textOf(record, "message"), "SHA-256 не совпадает");
  EXPECT_LE(number(record, "progress"), static_cast<std::int64_t>(body.size()))
      << "bytes past the range were written";
  EXPECT_EQ(requestsFor(path).size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(partialFile));
  EXPECT_TRUE(readFileText(finalFile) == "the earlier download");
}

// Without a catalogue digest a broken transfer starts over: a server that changed the file
// and still answers ranges of it under the old ETag cannot splice the two, and the job's log
// says why the transfer began again.
TEST_F(DownloadResumeTest, WithoutADigestABrokenTransferStartsOverInsteadOfSplicing) {
  const std::string path = std::string("/changed") + kFilePath;
  const std::string changed = noise(body.size(), 41);
  server.answer(path, ScriptedAnswer{.headers = {{"ETag", kEtag}},
                                     .body = body,
                                     .honoursRanges = true,
                                     .cutOnceAt = body.size() / 2,
                                     .changedAfterCut = changed});
  serveCatalogueWithoutDigest(path);
  ServiceProcess fresh(install, {"-native"}, env());
  ASSERT_TRUE(fresh.started());
  const boost::json::object record = downloadOn(fresh);
  EXPECT_EQ(textOf(record, "state"), "completed") << textOf(record, "message");
  EXPECT_TRUE(readFileText(finalFile) == changed) << "the file is the changed one, whole";
  EXPECT_EQ(textOf(record, "log"),
            "связь с CDN прервалась; в каталоге нет SHA-256 этого файла, поэтому загрузка "
            "начата заново\n");
  const std::vector<RecordedRequest> asked = requestsFor(path);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].header("Range"), std::nullopt);
  EXPECT_EQ(asked[1].header("If-Range"), std::nullopt);
}

// A CDN that breaks every connection after a few bytes more than the last gets a bounded
// number of attempts, not one after another for hours.
TEST_F(DownloadResumeTest, ATransferThatCreepsOnEnds) {
  const std::string path = std::string("/creep") + kFilePath;
  server.answer(
      path, ScriptedAnswer{
                .headers = {{"ETag", kEtag}}, .body = body, .honoursRanges = true, .cutEvery = 1});
  serveCatalogue(static_cast<std::int64_t>(body.size()), "", path);
  ServiceProcess fresh(install, {"-native"}, env());
  ASSERT_TRUE(fresh.started());
  const boost::json::object record = downloadOn(fresh);
  EXPECT_EQ(textOf(record, "state"), "failed");
  EXPECT_EQ(requestsFor(path).size(), 5u) << "five attempts in a row that got no further";
  EXPECT_FALSE(std::filesystem::exists(partialFile));
}

}  // namespace
}  // namespace orrelin::testing
