/*
 * Checks how the front-end reads the service's answers and writes its requests. Bodies are given
 * as JSON text and the decoded records, or the exact failure texts, are compared. The job test
 * also encodes its record again, which ties the decoder to the service's own writer.
 */
#include "cli/api_records.h"

#include <gtest/gtest.h>

#include "base/json/writer.h"

namespace orrelin::cli {
namespace {

TEST(DecodeStatus, AWatchOrNone) {
  Result<Status> s = decodeStatus(
      R"({"device":{"productType":"Watch6,1","model":"n157sap","mode":"DFU","ecid":"0x1a",)"
      R"("raw":"MODE: DFU\n","ready":true},"hint":"Recovery/DFU обнаружен","selectedIPSW":"/a.ipsw"})"
      "\n");
  ASSERT_TRUE(s.ok()) << s.error().text();
  ASSERT_TRUE(s->device.has_value());
  EXPECT_EQ(s->device->productType, "Watch6,1");
  EXPECT_EQ(s->device->ecid, "0x1a");
  EXPECT_TRUE(s->device->ready);
  EXPECT_EQ(s->hint, "Recovery/DFU обнаружен");
  EXPECT_EQ(s->selectedIPSW, "/a.ipsw");

  // The same variable is assigned again, so the watch decoded above must not survive a null
  // device.
  s = decodeStatus(R"({"device":null,"hint":"часы не обнаружены","selectedIPSW":""})");
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_FALSE(s->device.has_value());
  EXPECT_EQ(s->hint, "часы не обнаружены");
}

TEST(DecodeAnswers, WrongShapesFailWithWhatWasRead) {
  EXPECT_EQ(decodeStatus("").error().text(), "ответ /api/status не прочитан: EOF");
  // The device is first kept as raw JSON, so this wrong type is found by the second decode, that
  // of the device itself.
  EXPECT_FALSE(decodeStatus(R"({"device":{"ready":"yes"}})").ok());
  // An object stands where a list is wanted, and below a list where an object is. Checking just
  // the prefix leaves the decoder's own wording free to change.
  EXPECT_TRUE(decodeCatalog("{}").error().text().starts_with("ответ /api/catalog не прочитан: "));
  EXPECT_TRUE(decodeJob("[]").error().text().starts_with("ответ /api/job не прочитан: "));
}

TEST(DecodeCatalog, ReadsTheRowsAndTheirSigning) {
  // The first piece needs the delimiter j because its text holds )" after 40mm, which would end a
  // plain raw string. The size, 3000000000, is above 2147483647 and so would not fit in 32 signed
  // bits.
  Result<std::vector<Firmware>> rows = decodeCatalog(
      R"j([{"productType":"Watch6,1","deviceName":"Apple Watch Series 6 (40mm)","version":"10.6.1",)j"
      R"("build":"21U580","released":"2024-09-16","signed":true,"url":"https://x/y.ipsw",)"
      R"("filename":"y.ipsw","sha256":"feed","size":3000000000}])");
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0).deviceName, "Apple Watch Series 6 (40mm)");
  EXPECT_TRUE(rows->at(0).isSigned);
  EXPECT_EQ(rows->at(0).size, 3000000000);
  EXPECT_TRUE(decodeCatalog("[]")->empty());
}

// The log travels as plain text and is held as a LogTail, so encoding the job again shows that
// nothing was lost on the way, the closing line feed included.
TEST(DecodeJob, RoundTripsTheServicesForm) {
  const std::string body =
      R"({"kind":"restore","state":"failed","message":"exit status 1","progress":0,"total":0,)"
      R"("startedAt":"2024-05-01T14:03:07Z","finishedAt":"2024-05-01T14:04:00Z","log":"a\nb\n"})"
      "\n";
  Result<Job> job = decodeJob(body);
  ASSERT_TRUE(job.ok()) << job.error().text();
  EXPECT_EQ(job->state, kJobFailed);
  EXPECT_EQ(job->log.view(), "a\nb\n");
  EXPECT_EQ(json::encode(job.value()), body) << "written again, it is the service's answer";
}

// The last body is valid JSON but leaves the decoded error empty, so it falls through to the body
// itself; the status is used just for an empty body.
TEST(ErrorText, TheServicesTextOrTheBody) {
  EXPECT_EQ(errorText(400, "{\"error\":\"файл IPSW не найден\"}\n"), "файл IPSW не найден");
  EXPECT_EQ(errorText(403, "invalid local session\n"), "invalid local session");
  EXPECT_EQ(errorText(502, ""), "HTTP 502");
  EXPECT_EQ(errorText(404, "{\"other\":1}"), "{\"other\":1}");
}

TEST(DecodeText, TheNamedMember) {
  EXPECT_EQ(decodeText("{\"started\":\"Watch6,1\"}\n", "started").value(), "Watch6,1");
  EXPECT_FALSE(decodeText("{\"started\":1}", "started").ok());
  EXPECT_FALSE(decodeText("{\"path\":\"x\"}", "started").ok());
  EXPECT_FALSE(decodeText("", "path").ok());
  // In the case ending in "z", the inner "path" lies too deep to count, and the object and the
  // list are not texts, so the third member is taken. In the array, "path" is an element and not a
  // member name, so "a" is not picked up. Offset 12 counts from zero: the closing brace is the
  // thirteenth byte.
  const struct {
    const char* body;
    const char* want;  // the text, or the failure's text
  } cases[] = {
      {R"({"path":"a"} {"path":"b"})", "a"},
      {R"({"path":"a","path":"b"})", "a"},
      {R"({"path":1,"path":"b"})", "b"},
      {R"({"path":{"path":"x"},"path":["y"],"path":"z"})", "z"},
      {"{\"path\":\"a\\u00e9\xff\"}", "a\xC3\xA9\xEF\xBF\xBD"},
      {R"({"Path":"a"})", "в ответе службы нет поля path: {\"Path\":\"a\"}"},
      {R"({"x":{"path":"a"}})", "в ответе службы нет поля path: {\"x\":{\"path\":\"a\"}}"},
      {R"(["path","a"])", "в ответе службы нет поля path: [\"path\",\"a\"]"},
      {" null\n", "в ответе службы нет поля path: null"},
      {" \n", "ответ службы не прочитан: EOF"},
      {R"({"path":"a")", "ответ службы не прочитан: unexpected EOF"},
      {R"({"path":"a",})",
       "ответ службы не прочитан: invalid JSON at offset 12 (character \"}\"): syntax error"},
  };
  for (const auto& c : cases) {
    const Result<std::string> got = decodeText(c.body, "path");
    EXPECT_EQ(got.ok() ? got.value() : got.error().text(), c.want) << c.body;
  }
}

TEST(RequestBody, IsTheServicesJson) {
  EXPECT_EQ(requestBody("path", "C:\\Прошивки\\\"a\".ipsw"),
            R"({"path":"C:\\Прошивки\\\"a\".ipsw"})");
  EXPECT_EQ(requestBody("confirmation", "ПРОШИТЬ"), R"({"confirmation":"ПРОШИТЬ"})");
}

}  // namespace
}  // namespace orrelin::cli
