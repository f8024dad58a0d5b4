// The real front-end, `orrelin`, against the real service that it starts from the test's
// install folder (with the fake device tools), or against one that runs already: the watch in
// each mode, the exit statuses, and a service that cannot start.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "base/utf8_path.h"
#include "cli/command_line.h"
#include "support/cli_process.h"
#include "support/json_answer.h"
#include "support/private_file.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace orrelin::testing {
namespace {

// The mode names DFU but through the debug interface, which the front-end has to show as
// unconfirmed and not ready.
const char kKisQuery[] =
    "CPID: 0x8310\nBDID: 0x08\nECID: 0x00123a4b5c6d7e2e\nMODE: DFU via Debug USB (KIS)\n"
    "PRODUCT: Watch7,1\nMODEL: n207sap\nNAME: Apple Watch Series 9 (41mm)\n";
// UniqueChipID is decimal here, while the status shows the ECID in hexadecimal: 7366991213977646
// is 0x1a2c3d4e5f602e.
const char kWatchInfo[] =
    "BuildVersion: 21U580\nHardwareModel: N157sAP\nProductType: Watch6,1\n"
    "ProductVersion: 10.6\nUniqueChipID: 7366991213977646\n";
// The part after the hyphen is the same chip id as in kWatchInfo, padded with zeros to 16 digits.
const char kUdid[] = "00008301-001a2c3d4e5f602e";

// Makes the fake tool `key` print `output`.
void serve(const TestInstall& install, const std::string& key, const std::string& output) {
  // The text is kept in a file that the script prints, so line feeds, spaces and brackets in it
  // never become part of the script. The script's relative name works because the fake tools run
  // in fakeDir().
  writeFileText(install.fakeDir() / (key + ".out"), output);
  install.script(key, "cat " + key + ".out\n");
}

TEST(CliStatus, ShowsTheWatchInEachMode) {
  // An ECID from irecovery keeps its leading zeros (0x001a2c3d4e5f602e), while the one converted
  // from the decimal UniqueChipID has none (0x1a2c3d4e5f602e), so the two modes expect different
  // text for the same number.
  const struct {
    const char* name;
    std::map<std::string, std::string> tools;  // fake tool key -> what it prints
    // The padding is part of the check. Values line up one space after the longest label shown: in
    // column 19 after "Готовы к прошивке:", but in column 11 after "Подсказка:" when no watch is
    // found and the longer label is absent.
    std::vector<std::string> lines;            // lines the output must hold
  } cases[] = {
      {"DFU with a known ECID",
       {{"irecovery.q", kWatchInDfuQuery}},
       {"Часы:              Watch6,1", "Модель:            n157sap", "Режим:             DFU",
        "ECID:              0x001a2c3d4e5f602e", "Готовы к прошивке: да",
        "Подсказка:         Recovery/DFU обнаружен", "IPSW:              не выбран"}},
      {"KIS, not confirmed",
       {{"irecovery.q", kKisQuery}},
       {"Часы:              Watch7,1", "Режим:             KIS: режим DFU не подтверждён",
        "Готовы к прошивке: нет", "Подсказка:         Часы видны, но DFU/Recovery не подтверждён"}},
      {"normal mode over USB",
       {{"idevice_id", std::string(kUdid) + "\n"}, {"ideviceinfo", kWatchInfo}},
       {"Часы:              Watch6,1", "Модель:            N157sAP",
        "Режим:             Обычный режим · watchOS 10.6 (21U580)",
        "ECID:              0x1a2c3d4e5f602e", "Готовы к прошивке: нет",
        "Подсказка:         Для восстановления переведите часы в DFU или Recovery"}},
      {"nothing attached",
       {},
       {"Часы:      не найдены",
        "Подсказка: часы не обнаружены; проверьте адаптер, драйвер Apple и подключение"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new install folder, or the tools of an earlier case would still answer; the
    // last case depends on finding none.
    TestInstall install;
    for (const auto& [key, output] : c.tools) serve(install, key, output);
    const CliResult r = runCli(install, {"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string& line : c.lines) {
      // The added line feed ties the entry to the end of its line, so "Режим:             DFU"
      // does not match a line that goes on after DFU.
      EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << " in\n" << r.out;
    }
  }
}

TEST(CliStatus, JsonIsTheServicesAnswer) {
  TestInstall install;
  serve(install, "irecovery.q", kWatchInDfuQuery);
  const CliResult r = runCli(install, {"status", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The output is parsed as a whole, so a note or heading printed around the JSON would fail here.
  const boost::json::object status = parseObject(r.out);
  ASSERT_TRUE(status.contains("device")) << r.out;
  EXPECT_EQ(status.at("device").at("productType"), "Watch6,1");
  EXPECT_EQ(status.at("device").at("ready"), true);
  EXPECT_EQ(status.at("selectedIPSW"), "");
  // The one line feed is the document's end: JSON spread over several lines would count more.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one document";
}

TEST(CliExitStatus, UsageHelpAndAServiceThatCannotStart) {
  TestInstall install;
  // The platform's cache folder below a plain file: the service's start-up cannot create it.
  writeFileText(install.root() / "blocker", "");
  // The executable suffix tells the platform: ".exe" means Windows, where the cache folder comes
  // from LOCALAPPDATA, and elsewhere XDG_CACHE_HOME names it.
  const std::string cacheVariable =
      std::string(executableSuffix()) == ".exe" ? "LOCALAPPDATA" : "XDG_CACHE_HOME";
  const std::string blocked = (install.root() / "blocker" / "cache").string();

  // The statuses fall into three groups: 0 for help, 2 for arguments that are refused, and 3 when
  // the service cannot be reached or started. An address off this computer is a refused argument
  // (2), while a local one where nobody listens is a failed connection (3).
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    // Both texts are searched for as parts of the output. An empty `out` means more: standard
    // output must then be empty.
    const char* out;  // what standard output holds
    const char* err;  // what standard error holds
  } cases[] = {
      {"help", {"--help"}, {}, 0, "Запуск: orrelin", ""},
      {"command help", {"download", "--help"}, {}, 0, "МОДЕЛЬ", ""},
      {"unknown command", {"flash"}, {}, 2, "", "orrelin: неизвестная команда flash\n"},
      {"missing model", {"download"}, {}, 2, "", "укажите модель"},
      {"url without token", {"--service-url", "http://127.0.0.1:1", "job"}, {}, 2, "", "и токен"},
      {"a url off this computer",
       {"--service-url", "http://example.com:80", "--token", "t", "job"},
       {},
       2,
       "",
       "адрес службы должен иметь вид http://127.0.0.1:ПОРТ"},
      {"nobody at the address",
       {"--service-url", "http://127.0.0.1:1", "--token", "t", "job"},
       {},
       3,
       "",
       "нет связи со службой"},
      {"the service fails its start-up",
       {"status"},
       {{cacheVariable, blocked}},
       3,
       "",
       "не запустилась: код выхода 1"},
      {"the same, as JSON",
       {"--json", "status"},
       {{cacheVariable, blocked}},
       3,
       "{\"error\":",
       "не запустилась: код выхода 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one install folder, but the blocked cache folder is passed only in the
    // environment of the cases that name it, so the others do not see it.
    const CliResult r = runCli(install, c.args, c.env);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // An empty text is found at position 0 of any output, so the search above proves nothing for
    // it and emptiness needs its own check.
    if (*c.out == '\0') {
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(CliExitStatus, TheServicesFatalLineReachesTheUser) {
  TestInstall install;
  writeFileText(install.root() / "blocker", "");
  const std::string cacheVariable =
      std::string(executableSuffix()) == ".exe" ? "LOCALAPPDATA" : "XDG_CACHE_HOME";
  const CliResult r =
      runCli(install, {"status"}, {{cacheVariable, (install.root() / "blocker" / "c").string()}});
  EXPECT_EQ(r.status, 3);
  // "YYYY/MM/DD hh:mm:ss <the failing operation's text>", then the front-end's own line.
  const std::size_t line = r.err.find('\n');
  ASSERT_NE(line, std::string::npos) << r.err;
  const std::string fatal = r.err.substr(0, line);
  // The date, the time and the two spaces take 20 characters, so a longer line has text after
  // them. The slashes stand at 4 and 7 and the first colon at 13. The size is compared first,
  // which keeps the indexes within the string.
  EXPECT_EQ(fatal.size() > 20 && fatal[4] == '/' && fatal[7] == '/' && fatal[13] == ':', true)
      << fatal;
  // The message has to name the path that failed, so that the user can tell what stands in the
  // way.
  EXPECT_NE(fatal.find("blocker"), std::string::npos) << fatal;
  EXPECT_NE(r.err.find("служба " + install.exe().string() + " не запустилась"), std::string::npos)
      << r.err;
}

TEST(CliExitStatus, NoServiceBesideTheFrontEnd) {
  TestInstall install;
  installCli(install);
  // With the service's executable gone, the start itself fails, and the user gets the same status
  // 3 as for a service that starts and then exits.
  std::filesystem::remove(install.exe());
  const CliResult r = runCli(install, {"catalog"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("не запустилась"), std::string::npos) << r.err;
}

TEST(CliAttached, DrivesAServiceThatRunsAlready) {
  TestInstall install;
  ServiceProcess service(install);
  ASSERT_TRUE(service.started());
  const std::filesystem::path ipsw = install.root() / "Watch6,1_Restore.ipsw";
  writeFileText(ipsw, "PK");
  // The path is given as a user might paste it, with quotes and spaces around it; the answer below
  // shows it without either.
  CliResult r =
      runCli(install, attachedTo(install, service, {"choose", "  \"" + ipsw.string() + "\" "}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Выбран IPSW: " + ipsw.string() + "\n");
  // The choice is the running service's: a later front-end sees it.
  r = runCli(install, attachedTo(install, service, {"--json", "status"}));
  EXPECT_EQ(textOf(parseObject(r.out), "selectedIPSW"), ipsw.string());

  // The file name has the wrong ending, so the service refuses it. A refusal by the service gives
  // 1, unlike the 2 for arguments that the front-end itself rejects.
  r = runCli(install,
             attachedTo(install, service, {"choose", (install.root() / "a.txt").string()}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "выберите полный файл .ipsw\n");
  // No attachedTo here: the address and the token come from the environment alone, and the
  // front-end must use that service instead of starting its own.
  r = runCli(install, {"job"},
             {{"ORRELIN_SERVICE_URL", service.baseUrl()}, {"ORRELIN_TOKEN", service.token()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Операций ещё не было.\n");
  r = runCli(install, attachedTo(install, service, {"cancel"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "нет активной операции\n");
  // One more character in front makes the token wrong whatever its value is. The note about a
  // token in the arguments comes first, then the refusal.
  r = runCli(install,
             {"--service-url", service.baseUrl(), "--token", "0" + service.token(), "cancel"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(cli::kTokenOnCommandLine) + "invalid local session\n")
      << "a wrong token is the service's refusal";
}

TEST(CliAttached, TheTokenFromAPrivateFileOrTheEnvironmentAndANoteForOneInTheArguments) {
  TestInstall install;
  ServiceProcess service(install);
  ASSERT_TRUE(service.started());
  const std::string url = service.baseUrl();
  const std::filesystem::path file = install.root() / "токен";
  // The file ends in a line feed, as an editor would leave it, and the token must still match.
  writePrivateFile(file, service.token() + "\n");
  // A cancel without a job passes the session guard only with the right token.
  const char kPassed[] = "нет активной операции\n";

  CliResult r = runCli(install, {"--service-url", url, "--token-file", utf8Path(file), "cancel"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kPassed) << "no note";

  r = runCli(install, {"cancel"},
             {{"ORRELIN_SERVICE_URL", url}, {"ORRELIN_TOKEN", service.token()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kPassed) << "no note";

  r = runCli(install, {"--service-url", url, "--token", service.token(), "cancel"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(cli::kTokenOnCommandLine) + kPassed)
      << "it works, and says once why it should not be done";
  EXPECT_NE(r.err.find("ORRELIN_TOKEN"), std::string::npos);
  EXPECT_NE(r.err.find("--token-file"), std::string::npos);

  // Only the permissions change: the same file with the same token was accepted above, so the 2
  // below comes from its being open to others.
  openToEveryone(file);
  r = runCli(install, {"--service-url", url, "--token-file", utf8Path(file), "cancel"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with("orrelin: файл токена " + utf8Path(file) + " доступен")) << r.err;
  // The message may name the file but must not repeat what it holds, since standard error often
  // ends up in logs.
  EXPECT_EQ(r.err.find(service.token()), std::string::npos) << "the token is never shown";
  EXPECT_EQ(r.out, "");

  r = runCli(install,
             {"--service-url", url, "--token-file", utf8Path(install.root() / "нет"), "cancel"});
  EXPECT_EQ(r.status, 2);
  // Only the start is compared, because the rest of a failed open depends on the path and the
  // platform's error text.
  EXPECT_TRUE(r.err.starts_with("orrelin: open ")) << r.err;
}

}  // namespace
}  // namespace orrelin::testing
