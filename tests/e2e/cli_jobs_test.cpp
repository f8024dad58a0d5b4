// The front-end's catalogue, download and restore against the real service that it starts,
// with a local HTTPS server standing in for the public catalogue and Apple's CDN (its
// authority made at test time) and the fake device tools.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "base/internal/sha256.h"
#include "support/cli_process.h"
#include "support/https_test_server.h"
#include "support/json_answer.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace orrelin::testing {
namespace {

// Runs the client's catalogue, download and restore commands and checks the exit status, both
// output streams, the files left on disk and the recorded tool calls. SetUp() scripts the device
// list and publishes a catalogue whose size and SHA-256 are computed from the very body served, so
// a download passes its check unless a test replaces the answer. cli() points each run at the
// local server through env(). The restore tests first call watchReadyForRestore(), which scripts
// the watch and the restore tool, and restoreRan() looks in the recorded calls to see whether
// erasing would have begun.
const char kCataloguePath[] = "/ios/watchOS/main.json";
const char kFilePath[] = "/fw/Watch6_Restore.ipsw";
// The catalogue below has no model names; the table takes them from these lines by product type,
// so Watch7,1 becomes "Apple Watch Series 9 (41mm)".
const char kDevices[] =
    "Watch6,1 n157sap 0x08 0x8301 Apple Watch Series 6 (40mm)\n"
    "Watch7,1 n207sap 0x08 0x8310 Apple Watch Series 9 (41mm)\n";

std::string sha256Of(const std::string& data) {
  Sha256 digest = Sha256::make().value();
  digest.update(data);
  return digest.finishHex();
}

// Each test gets its own server, installation and body. SetUp() runs after the members are built,
// so the server's address and the body's digest are already available to it.
class CliJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFileText(install.fakeDir() / "devices.out", kDevices);
    install.script("irecovery.devices", "cat devices.out\n");
    server.answer(kCataloguePath, ScriptedAnswer{.body = catalogue(sha256Of(body))});
    server.answer(kFilePath, ScriptedAnswer{.body = body});
  }

  // One signed row for Watch6,1 and an unsigned one for Watch7,1, both linking the file.
  std::string catalogue(const std::string& sha256) const {
    // One source covers both product types, but `signed` lists Watch6,1 alone, and that is what
    // makes the second row unsigned.
    return R"([{"version":"10.6.1","build":"21U580","released":"2024-09-16","signed":["Watch6,1"],
      "sources":[{"type":"ipsw","deviceMap":["Watch6,1","Watch7,1"],
      "links":[{"url":")" +
           server.url(kFilePath) + R"("}],"hashes":{"sha2-256":")" + sha256 + R"("},"size":)" +
           std::to_string(body.size()) + "}]}]";
  }
  std::map<std::string, std::string> env() const {
    return {{"ORRELIN_CATALOG_URL", server.url(kCataloguePath)},
            {"ORRELIN_CA_BUNDLE", server.caFile().string()},
            {"ORRELIN_FIRMWARE_HOSTS", "localhost"}};
  }
  CliResult cli(const std::vector<std::string>& args) { return runCli(install, args, env()); }

  // The watch in DFU, and idevicerestore's answers to the IPSW check and to the restore.
  void watchReadyForRestore(const std::string& restoreScript) {
    // Everything a restore needs apart from the typed word. The check must list the watch's own
    // product type among the supported ones; `restoreScript` then decides how the restore itself
    // goes.
    writeFileText(install.fakeDir() / "dfu.out", kWatchInDfuQuery);
    install.script("irecovery.q", "cat dfu.out\n");
    install.script("idevicerestore.ipsw-info", "out Supported Product Types: Watch6,1 Watch6,2\n");
    install.script("idevicerestore.ecid", restoreScript);
  }
  bool restoreRan() const {
    // The tool's name is not enough, because the check of the IPSW runs idevicerestore as well;
    // the first argument tells them apart. The size test covers a call without arguments.
    for (const auto& c : install.calls()) {
      if (c.size() > 1 && c[0] == "idevicerestore" && c[1] == "--ecid") return true;
    }
    return false;
  }

  HttpsTestServer server;
  // Members are initialized in the order of declaration: `folder` reads `install`, and `finalFile`
  // reads `folder`.
  TestInstall install;
  const std::string body = noise(3 * 1024 * 1024 + 17);
  const std::filesystem::path folder = install.home() / "Downloads" / "Orrelin Firmware";
  const std::filesystem::path finalFile = folder / "Watch6_Restore.ipsw";
};

TEST_F(CliJobTest, CatalogIsATableOfTheLocalCatalogue) {
  CliResult r = cli({"catalog"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Columns are padded by characters, not bytes: "Подпись" has 7 and the gap is 2, so "да" is
  // followed by 7 spaces. The size is 3145745 bytes, which gives 3,0 in units of 1024 × 1024; in
  // units of a million it would be 3,1.
  EXPECT_EQ(r.out,
            "Модель                       Тип       Версия  Сборка  Подпись  Размер\n"
            "Apple Watch Series 6 (40mm)  Watch6,1  10.6.1  21U580  да       3,0 МБ\n"
            "Apple Watch Series 9 (41mm)  Watch7,1  10.6.1  21U580  нет      3,0 МБ\n");

  r = cli({"catalog", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  const boost::json::value rows = boost::json::parse(r.out);
  ASSERT_EQ(rows.as_array().size(), 2u);
  EXPECT_EQ(rows.at(0).at("url").as_string(), server.url(kFilePath));

  // The runs above already fetched a good list. This one has to fetch again and report the
  // failure, not show the earlier rows.
  server.answer(kCataloguePath, ScriptedAnswer{.status = 500});
  r = cli({"catalog"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "каталог: HTTP 500\n");
}

TEST_F(CliJobTest, DownloadWritesPlainProgressOnAPipeAndEndsWithTheCheckedFile) {
  const CliResult r = cli({"download", "Watch6,1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print megabytes of noise on a mismatch.
  EXPECT_TRUE(readFileText(finalFile) == body) << "the file holds exactly the body";
  EXPECT_FALSE(std::filesystem::exists(finalFile.string() + ".part"));
  // How many progress lines come in between depends on timing, so the checks fix the first line,
  // the ending and the 100% line.
  EXPECT_TRUE(
      r.out.starts_with("Загрузка Watch6_Restore.ipsw: watchOS 10.6.1 (21U580) для Apple "
                        "Watch Series 6 (40mm), 3,0 МБ\n"))
      << r.out;
  EXPECT_TRUE(r.out.ends_with("Файл проверен по SHA-256 и выбран для прошивки:\n" +
                              finalFile.string() + "\n"))
      << r.out;
  EXPECT_NE(r.out.find("Загружено 100%: 3,0 МБ из 3,0 МБ"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << "no redrawing on a pipe";
}

TEST_F(CliJobTest, DownloadAsJsonAndItsFailures) {
  CliResult r = cli({"--json", "download", "Watch6,1"});
  EXPECT_EQ(r.status, 0) << r.err;
  const boost::json::value doc = boost::json::parse(r.out);
  // The document joins three answers: the start of the download, the job's final state and the
  // status afterwards, in which the finished file is already selected.
  EXPECT_EQ(doc.at("download").at("started"), "Watch6,1");
  EXPECT_EQ(doc.at("job").at("state"), "completed");
  EXPECT_EQ(doc.at("job").at("progress"), static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(doc.at("status").at("selectedIPSW").as_string(), finalFile.string());

  // Two different refusals: Watch7,1 is in the catalogue but unsigned, while "watch6,1" is not
  // found at all because product types are matched with their case.
  r = cli({"download", "Watch7,1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "каталог не подтверждает подпись этой версии IPSW\n");
  r = cli({"download", "watch6,1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "модель отсутствует в каталоге\n");

  // 64 hex digits is the proper length of a SHA-256, so the value is accepted as a digest and the
  // failure comes from comparing it with the received file.
  server.answer(kCataloguePath, ScriptedAnswer{.body = catalogue(std::string(64, '0'))});
  r = cli({"--json", "download", "Watch6,1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "SHA-256 не совпадает\n");
  EXPECT_EQ(boost::json::parse(r.out).at("job").at("state"), "failed");
  EXPECT_TRUE(readFileText(finalFile) == body) << "the earlier download stays";
}

TEST_F(CliJobTest, RestoreIsRefusedWithoutTheTypedWord) {
  // With the watch and the tool ready, the word is the one thing left that can stop the restore.
  watchReadyForRestore("out DONE\n");
  const std::filesystem::path ipsw = install.root() / "Watch6,1_Restore.ipsw";
  writeFileText(ipsw, "PK\x03\x04");
  // The word must match exactly: the second case differs in letter case, the third by a trailing
  // space. The warning and the file's path are printed in all three before the refusal.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"restore", ipsw.string()},  // standard input is empty
        std::vector<std::string>{"restore", ipsw.string(), "--confirm", "прошить"},
        std::vector<std::string>{"restore", ipsw.string(), "--confirm=ПРОШИТЬ "}}) {
    const CliResult r = cli(args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, "для удаления данных введите ПРОШИТЬ\n");
    EXPECT_NE(r.out.find("Все данные на часах будут стёрты"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  IPSW: " + ipsw.string() + "\n"), std::string::npos) << r.out;
  }
  // Checked once after the loop, as the recorded calls of all three runs are in the same
  // installation.
  EXPECT_FALSE(restoreRan());
}

TEST_F(CliJobTest, RestoreRunsToTheEndWithItsLogShown) {
  // In a progress line the first number selects the stage's name and the second is the fraction
  // done: "progress: 2 0.510000" is shown as "загрузка файловой системы: 51%". "Uploading:   1.0"
  // has no stage number and becomes "отправка: 100%". Other lines pass through as they are.
  watchReadyForRestore(
      "out idevicerestore 1.0.0\nout progress: 0 0.000000\nout Found device in DFU mode\n"
      "out progress: 2 0.510000\nout Uploading:   1.0\nout progress: 7 1.000000\nout DONE\n");
  const std::filesystem::path ipsw = install.root() / "Watch6,1_Restore.ipsw";
  writeFileText(ipsw, "PK\x03\x04");
  const CliResult r = cli({"restore", ipsw.string(), "--confirm", "ПРОШИТЬ"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Cuts off the warning printed before the start. If the start line is missing, find() gives npos
  // and substr() throws, which fails the test.
  const std::string shown = r.out.substr(r.out.find("Восстановление началось"));
  EXPECT_EQ(shown,
            "Восстановление началось; не отключайте часы до его конца.\n"
            "idevicerestore 1.0.0\n"
            "поиск устройства: 0%\n"
            "Found device in DFU mode\n"
            "загрузка файловой системы: 51%\n"
            "отправка: 100%\n"
            "загрузка образов: 100%\n"
            "DONE\n"
            "Восстановление завершено.\n")
      << r.out;
  EXPECT_TRUE(restoreRan());
}

TEST_F(CliJobTest, AFailedRestoreAndTheJsonDocument) {
  // The tool's exit status 1 makes the job fail, and the client then exits with 1 too.
  watchReadyForRestore("out Unable to restore device\nexit 1\n");
  const std::filesystem::path ipsw = install.root() / "Watch6,1_Restore.ipsw";
  writeFileText(ipsw, "PK\x03\x04");
  const CliResult r = cli({"--json", "restore", ipsw.string(), "--confirm", "ПРОШИТЬ"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("exit status 1\n")) << r.err;
  const boost::json::value doc = boost::json::parse(r.out);
  // The parts follow the steps of the command: the file is chosen, the restore is started for the
  // watch's product type, and the job is followed to its end. The tool's output stays in the job's
  // log, apart from the error on standard error.
  EXPECT_EQ(doc.at("choose").at("path").as_string(), ipsw.string());
  EXPECT_EQ(doc.at("restore").at("started"), "Watch6,1");
  EXPECT_EQ(doc.at("job").at("state"), "failed");
  EXPECT_EQ(doc.at("job").at("log"), "Unable to restore device\n");
}

}  // namespace
}  // namespace orrelin::testing
