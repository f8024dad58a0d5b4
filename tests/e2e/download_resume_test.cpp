// A firmware download whose connection the local HTTPS "CDN" cuts mid-way, end to end: the
// service asks for the rest and completes the same file, or, from a server that ignores
// ranges, starts over; either way the digest is checked and the file is whole.
#include "e2e/download_fixture.h"

namespace orrelin::testing {
namespace {

const char kEtag[] = R"("5f3a-61d2c8e9a0b4f")";

// A suite of its own: each file's DownloadTest is its own class.
class DownloadResumeTest : public DownloadTest {};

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

}  // namespace
}  // namespace orrelin::testing
