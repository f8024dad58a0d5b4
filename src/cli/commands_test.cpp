// The commands against a scripted API: what each asks the service, what the user sees, and
// the exit status.
#include "cli/commands.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "base/json/writer.h"
#include "cli/exit_codes.h"
#include "support/cli_fakes.h"
#include "support/fake_env.h"

namespace orrelin::cli {
namespace {

// Holds both things a restore needs, a ready watch and a selected IPSW, so the download and
// restore tests can share it. The line feed is a separate ordinary literal because \n is not an
// escape inside a raw string.
const char kReadyStatus[] =
    R"({"device":{"productType":"Watch6,1","model":"n157sap","mode":"DFU","ecid":"0x1a2b",)"
    R"("raw":"","ready":true},"hint":"Recovery/DFU обнаружен","selectedIPSW":"/fw/a.ipsw"})"
    "\n";
// Compared byte for byte with the --json output, so its spacing and its single closing line feed
// matter.
const char kNoWatchStatus[] =
    R"({"device":null,"hint":"часы не обнаружены; проверьте адаптер, драйвер Apple и подключение",)"
    R"("selectedIPSW":""})"
    "\n";
// The j delimiter is needed because "(40mm)" is followed by a quote, and that pair would end a
// plain R"( literal. The second model is the edge case for the table: not signed, with no release
// date and size 0.
const char kCatalogue[] =
    R"j([{"productType":"Watch6,1","deviceName":"Apple Watch Series 6 (40mm)","version":"10.6.1",)j"
    R"("build":"21U580","released":"2024-09-16","signed":true,"url":"https://x/a.ipsw",)"
    R"("filename":"a.ipsw","sha256":"feed","size":3000000000},)"
    R"({"productType":"Watch7,1","deviceName":"Часы","version":"11.0","build":"22R1",)"
    R"("released":"","signed":false,"url":"https://x/b.ipsw","filename":"b.ipsw","sha256":"",)"
    R"("size":0}])"
    "\n";

std::string job(const char* kind, const char* state, const char* message, std::string log = "",
                std::int64_t progress = 0) {
  Job j;
  j.kind = kind;
  j.state = state;
  j.message = message;
  j.progress = progress;
  // Progress is a share of 100, so 40 is shown as 40%. With progress 0 the total is 0 too, which
  // stands for a job that has no transfer to show.
  j.total = progress > 0 ? 100 : 0;
  j.startedAt = "2024-05-01T14:03:07Z";
  // Each answer carries the log from its start, so successive polls must repeat the earlier lines
  // and add to them, as the service's would.
  j.log = LogTail(std::string_view(log));
  return json::encode(j);
}

ApiAnswer refused(int status, const char* text) {
  // The text is joined in unescaped, so it must hold no quote, backslash or control character.
  return ApiAnswer{status, std::string(R"({"error":")") + text + "\"}\n"};
}

// Session works on these fakes themselves, not on copies. A test can therefore assign a new
// FakeApi or FakeConsole in the middle, and the same session goes on with it, free of the earlier
// answers, calls and output.
class CommandTest : public ::testing::Test {
 protected:
  const std::string& out() const { return console.outText(); }
  const std::string& err() const { return console.errText(); }
  // Ctrl-C while the service answers the `n`th GET /api/job.
  void pressDuringPolls(std::vector<int> polls) {
    // The list is captured by value because the hook runs long after this call has returned. The
    // hook lives in the API fake, so it must be set after any `api = testing::FakeApi()`, which
    // would drop it.
    api.onCall = [this, polls](const std::string& route) {
      if (route != "GET /api/job") return;
      // Counted before the comparison, so polls are numbered from 1: {1, 3} presses during the
      // first and the third.
      ++polled;
      if (std::find(polls.begin(), polls.end(), polled) != polls.end()) interrupts.press();
    };
  }

  testing::FakeApi api;
  testing::FakeConsole console;
  testing::FakeInterrupts interrupts;
  testing::FakeClock clock;
  Session session{api, console, interrupts, clock};
  int polled = 0;
};

TEST_F(CommandTest, StatusShowsTheWatchOrTheHint) {
  api.answer("GET /api/status", kReadyStatus);
  EXPECT_EQ(runStatus(session), kExitOk);
  EXPECT_EQ(out(),
            "Часы:              Watch6,1\n"
            "Модель:            n157sap\n"
            "Режим:             DFU\n"
            "ECID:              0x1a2b\n"
            "Готовы к прошивке: да\n"
            "Подсказка:         Recovery/DFU обнаружен\n"
            "IPSW:              /fw/a.ipsw\n");

  // A second console keeps the first answer's text out of the comparison, and the new API drops
  // the ready status scripted above.
  testing::FakeConsole none;
  Session s{api, none, interrupts, clock};
  api = testing::FakeApi();
  api.answer("GET /api/status", kNoWatchStatus);
  EXPECT_EQ(runStatus(s), kExitOk);
  // The value column moves left here: without the device rows the longest label is "Подсказка", so
  // values start after column 11 and not 19.
  EXPECT_EQ(none.outText(),
            "Часы:      не найдены\n"
            "Подсказка: часы не обнаружены; проверьте адаптер, драйвер Apple и подключение\n"
            "IPSW:      не выбран\n");
}

TEST_F(CommandTest, JsonIsTheServicesAnswer) {
  session.json = true;
  api.answer("GET /api/status", kNoWatchStatus);
  EXPECT_EQ(runStatus(session), kExitOk);
  // Equal to the last byte: printAnswer trims the service's line feed and writes one of its own.
  EXPECT_EQ(out(), kNoWatchStatus);
}

TEST_F(CommandTest, AServiceOutOfReachIsExitThree) {
  session.json = true;
  api.script("GET /api/status",
             Error(ErrorKind::kUnavailable, "нет связи со службой: connect: refused"));
  EXPECT_EQ(runStatus(session), kExitNoService);
  // With --json a failure is reported twice, as plain text on standard error and as a document on
  // standard output, so a script reading either one learns of it.
  EXPECT_EQ(err(), "нет связи со службой: connect: refused\n");
  EXPECT_EQ(out(), "{\"error\":\"нет связи со службой: connect: refused\"}\n");
}

TEST_F(CommandTest, CatalogIsATable) {
  api.answer("GET /api/catalog", kCatalogue);
  EXPECT_EQ(runCatalog(session), kExitOk);
  // Sizes are in units of 1024 with a decimal comma: 3000000000 / 1024³ is 2.79, shown as 2,8 ГБ.
  // A size of 0 is shown as a dash, set to the right like the numbers.
  EXPECT_EQ(out(),
            "Модель                       Тип       Версия  Сборка  Подпись  Размер\n"
            "Apple Watch Series 6 (40mm)  Watch6,1  10.6.1  21U580  да       2,8 ГБ\n"
            "Часы                         Watch7,1  11.0    22R1    нет           —\n");
}

TEST_F(CommandTest, CatalogFailuresAndAnEmptyOne) {
  api.script("GET /api/catalog", refused(502, "каталог: HTTP 404"));
  EXPECT_EQ(runCatalog(session), kExitFailed);
  EXPECT_EQ(err(), "каталог: HTTP 404\n");
  // In plain form a failure leaves standard output empty, so a table being piped on does not
  // receive an error text.
  EXPECT_EQ(out(), "");

  api = testing::FakeApi();
  // An empty catalogue is a valid answer: a sentence replaces the bare heading, and the exit
  // status is kExitOk.
  api.answer("GET /api/catalog", "[]\n");
  EXPECT_EQ(runCatalog(session), kExitOk);
  EXPECT_EQ(out(), "Каталог пуст: в нём нет прошивок для Apple Watch.\n");
}

TEST_F(CommandTest, ChooseSendsThePathAndShowsWhatWasStored) {
  api.answer("POST /api/choose", "{\"path\":\"/fw/Мой.ipsw\"}\n");
  EXPECT_EQ(runChoose(session, "/fw/Мой.ipsw"), kExitOk);
  EXPECT_EQ(api.calls(), std::vector<std::string>{"POST /api/choose {\"path\":\"/fw/Мой.ipsw\"}"});
  // What is shown is the path in the service's answer, which is the one it stored.
  EXPECT_EQ(out(), "Выбран IPSW: /fw/Мой.ipsw\n");

  // The console is kept, as the first run wrote nothing to standard error and err() is the one
  // stream checked below.
  api = testing::FakeApi();
  api.script("POST /api/choose", refused(400, "выберите полный файл .ipsw"));
  EXPECT_EQ(runChoose(session, "x.txt"), kExitFailed);
  EXPECT_EQ(err(), "выберите полный файл .ipsw\n");
}

TEST_F(CommandTest, DownloadLoadsTheCatalogueFollowsAndEndsWithThePath) {
  api.answer("GET /api/catalog", kCatalogue);
  api.answer("POST /api/download", "{\"started\":\"Watch6,1\"}\n");
  api.answer("GET /api/job", job("download", kJobRunning, "Загрузка a.ipsw", "", 40));
  api.answer("GET /api/job", job("download", kJobCompleted, kJobDoneMessage, "", 100));
  api.answer("GET /api/status", kReadyStatus);
  EXPECT_EQ(runDownload(session, "Watch6,1"), kExitOk);
  // The order matters: the catalogue comes first because the heading needs the name, version and
  // size, and the status comes last because the path is known once the job has ended.
  EXPECT_EQ(api.calls(), (std::vector<std::string>{
                             "GET /api/catalog",
                             "POST /api/download {\"productType\":\"Watch6,1\"}",
                             "GET /api/job",
                             "GET /api/job",
                             "GET /api/status",
                         }));
  EXPECT_TRUE(interrupts.caught);
  EXPECT_EQ(out(),
            "Загрузка a.ipsw: watchOS 10.6.1 (21U580) для Apple Watch Series 6 (40mm), 2,8 ГБ\n"
            "Загружено 40%: 40 Б из 100 Б\n"
            "Загружено 100%: 100 Б из 100 Б\n"
            "Файл проверен по SHA-256 и выбран для прошивки:\n"
            "/fw/a.ipsw\n");
  EXPECT_EQ(err(), "");
}

// The file was there already: the service's message says so, beside the path.
TEST_F(CommandTest, DownloadThatFoundTheCheckedFileSaysSo) {
  const std::string found = "Файл уже был загружен, его SHA-256 совпадает с каталогом";
  api.answer("GET /api/catalog", kCatalogue);
  api.answer("POST /api/download", "{\"started\":\"Watch6,1\"}\n");
  // Any final message other than kJobDoneMessage tells the user something new. It goes to standard
  // error, which leaves the closing lines with the path unchanged.
  api.answer("GET /api/job", job("download", kJobCompleted, found.c_str(), "", 100));
  api.answer("GET /api/status", kReadyStatus);
  EXPECT_EQ(runDownload(session, "Watch6,1"), kExitOk);
  EXPECT_EQ(err(), found + "\n");
  EXPECT_TRUE(out().ends_with("Файл проверен по SHA-256 и выбран для прошивки:\n/fw/a.ipsw\n"))
      << out();
}

TEST_F(CommandTest, DownloadRefusedOrFailed) {
  api.answer("GET /api/catalog", kCatalogue);
  api.script("POST /api/download",
             refused(400, "каталог не подтверждает подпись этой версии IPSW"));
  // The model is unsigned in the catalogue, yet the request is still sent: the refusal shown is
  // the service's own, not a check made by the command.
  EXPECT_EQ(runDownload(session, "Watch7,1"), kExitFailed);
  EXPECT_EQ(err(), "каталог не подтверждает подпись этой версии IPSW\n");
  // A refused start has no job to follow; polling now would report some earlier one.
  EXPECT_EQ(api.count("GET /api/job"), 0);

  testing::FakeConsole console2;
  Session s{api, console2, interrupts, clock};
  api = testing::FakeApi();
  api.answer("GET /api/catalog", kCatalogue);
  api.answer("POST /api/download", "{\"started\":\"Watch6,1\"}\n");
  api.answer("GET /api/job", job("download", kJobFailed, "CDN Apple: HTTP 404"));
  EXPECT_EQ(runDownload(s, "Watch6,1"), kExitFailed);
  EXPECT_EQ(console2.errText(), "CDN Apple: HTTP 404\n");
  // After a failed job the status is not read, so a path selected earlier cannot be shown as the
  // result of this download.
  EXPECT_EQ(api.count("GET /api/status"), 0);
}

TEST_F(CommandTest, CtrlCCancelsADownloadAndWaitsForItsEnd) {
  api.answer("GET /api/catalog", kCatalogue);
  api.answer("POST /api/download", "{\"started\":\"Watch6,1\"}\n");
  // Three running answers leave room for polls between the press and the end, so following has to
  // go on after the cancel request.
  for (int i = 1; i <= 3; ++i) api.answer("GET /api/job", job("download", kJobRunning, "", "", i));
  api.answer("GET /api/job", job("download", kJobFailed, "загрузка отменена", "", 3));
  api.answer("POST /api/cancel", "{\"status\":\"stopping\"}\n");
  // Pressed during the first poll, while the job is still running; the end comes with the fourth
  // answer.
  pressDuringPolls({1});
  EXPECT_EQ(runDownload(session, "Watch6,1"), kExitFailed);
  EXPECT_EQ(api.count("POST /api/cancel"), 1);
  EXPECT_EQ(api.calls().back(), "GET /api/job") << "waits for the end after the cancel";
  EXPECT_NE(out().find("Отмена загрузки…\n"), std::string::npos) << out();
  // The last word is the job's own message, and the cancelled download counts as a failure in the
  // exit status.
  EXPECT_EQ(err(), "загрузка отменена\n");
}

TEST_F(CommandTest, DownloadAsJsonIsOneDocument) {
  session.json = true;
  api.answer("GET /api/catalog", kCatalogue);
  api.answer("POST /api/download", "{\"started\":\"Watch6,1\"}\n");
  api.answer("GET /api/job", job("download", kJobCompleted, kJobDoneMessage, "", 100));
  api.answer("GET /api/status", kReadyStatus);
  EXPECT_EQ(runDownload(session, "Watch6,1"), kExitOk);
  const boost::json::value doc = boost::json::parse(out());
  EXPECT_EQ(doc.at("download").at("started"), "Watch6,1");
  EXPECT_EQ(doc.at("job").at("state"), "completed");
  EXPECT_EQ(doc.at("status").at("selectedIPSW"), "/fw/a.ipsw");
  // The answers scripted for the download and the status end in line feeds of their own.
  // AnswerDocument::add trims them, so the one left is the document's.
  EXPECT_EQ(std::count(out().begin(), out().end(), '\n'), 1);
}

class RestoreCommandTest : public CommandTest {
 protected:
  // Scripts a restore that succeeds. Tests that need another course replace the API first, since
  // further answers for a route would queue up behind these.
  void SetUp() override {
    api.answer("GET /api/status", kReadyStatus);
    api.answer("POST /api/restore", "{\"started\":\"Watch6,1\"}\n");
    api.answer("GET /api/job",
               job("restore", kJobRunning, "Восстановление Watch6,1", "idevicerestore 1.0.0\n"));
    // The second log repeats the first line and adds two, so a follower that printed whole logs
    // would show "idevicerestore 1.0.0" twice.
    api.answer("GET /api/job", job("restore", kJobCompleted, kJobDoneMessage,
                                   "idevicerestore 1.0.0\nprogress: 7 1.000000\nDONE\n"));
    api.answer("POST /api/cancel", "{\"status\":\"stopping\"}\n");
  }
};

TEST_F(RestoreCommandTest, ShowsWhatIsErasedAsksForTheWordAndFollowsTheLog) {
  console.input = {"ПРОШИТЬ"};
  EXPECT_EQ(runRestore(session, std::nullopt, std::nullopt), kExitOk);
  // The status is read before the question, as the user must see which watch and file are meant
  // before typing the word.
  EXPECT_EQ(api.calls(), (std::vector<std::string>{
                             "GET /api/status",
                             "POST /api/restore {\"confirmation\":\"ПРОШИТЬ\"}",
                             "GET /api/job",
                             "GET /api/job",
                         }));
  // The prompt ends without a line feed and the fake does not echo what is typed, so the next
  // message follows on the same line here. The tool's line "progress: 7 1.000000" appears as a
  // percentage, the fraction 1.0 being 100%.
  EXPECT_EQ(out(),
            "Все данные на часах будут стёрты, и на них будет записана прошивка:\n"
            "  часы: Watch6,1 (n157sap), режим DFU, ECID 0x1a2b\n"
            "  IPSW: /fw/a.ipsw\n"
            "Чтобы продолжить, введите ПРОШИТЬ: "
            "Восстановление началось; не отключайте часы до его конца.\n"
            "idevicerestore 1.0.0\n"
            "загрузка образов: 100%\n"
            "DONE\n"
            "Восстановление завершено.\n");
}

TEST_F(RestoreCommandTest, WhatIsTypedGoesToTheServiceWhichRefusesAWrongWord) {
  // Two ways of not confirming: the right word in the wrong case, and no input at all.
  for (const std::optional<std::string>& typed :
       {std::optional<std::string>("прошить"), std::optional<std::string>()}) {
    api = testing::FakeApi();
    api.answer("GET /api/status", kReadyStatus);
    api.script("POST /api/restore", refused(400, "для удаления данных введите ПРОШИТЬ"));
    console = testing::FakeConsole();
    // With no line queued, the read meets the end of input, and the command sends an empty word.
    if (typed) console.input = {*typed};
    EXPECT_EQ(runRestore(session, std::nullopt, std::nullopt), kExitFailed);
    EXPECT_EQ(api.calls().back(),
              "POST /api/restore {\"confirmation\":\"" + typed.value_or("") + "\"}")
        << "the end of input is an empty word, never a yes";
    EXPECT_EQ(err(), "для удаления данных введите ПРОШИТЬ\n");
  }
  EXPECT_EQ(api.count("GET /api/job"), 0);
}

TEST_F(RestoreCommandTest, TheFlagTakesThePlaceOfTheQuestionAndAFileIsChosenFirst) {
  api.answer("POST /api/choose", "{\"path\":\"/fw/b.ipsw\"}\n");
  EXPECT_EQ(runRestore(session, "/fw/b.ipsw", "ПРОШИТЬ"), kExitOk);
  // A confirmation passed as an argument takes the place of the prompt, so a script without a
  // terminal is not left waiting for input.
  EXPECT_EQ(console.linesRead, 0);
  // The file is chosen before the status is read; the other way round, the summary would name the
  // file selected earlier.
  EXPECT_EQ(api.calls().at(0), "POST /api/choose {\"path\":\"/fw/b.ipsw\"}");
  EXPECT_EQ(api.calls().at(1), "GET /api/status");
  EXPECT_EQ(api.calls().at(2), "POST /api/restore {\"confirmation\":\"ПРОШИТЬ\"}");
}

TEST_F(RestoreCommandTest, NothingIsAskedWhenTheRestoreCannotStart) {
  // The three obstacles in turn: no watch, where the hint is the whole message; a watch that is
  // not ready, where the hint follows a prefix; and a ready watch with no file, where the message
  // names the two commands that help.
  const struct {
    const char* status;
    const char* error;
  } cases[] = {
      {kNoWatchStatus, "часы не обнаружены; проверьте адаптер, драйвер Apple и подключение\n"},
      {R"({"device":{"productType":"Watch6,1","model":"","mode":"Обычный режим","ecid":"",)"
       R"("raw":"","ready":false},"hint":"Для восстановления переведите часы в DFU или Recovery",)"
       R"("selectedIPSW":"/a.ipsw"})",
       "часы не готовы к прошивке: Для восстановления переведите часы в DFU или Recovery\n"},
      {R"({"device":{"productType":"Watch6,1","model":"","mode":"DFU","ecid":"0x1",)"
       R"("raw":"","ready":true},"hint":"Recovery/DFU обнаружен","selectedIPSW":""})",
       "IPSW не выбран: укажите файл (orrelin restore ФАЙЛ) или скачайте его (orrelin download "
       "МОДЕЛЬ)\n"},
  };
  for (const auto& c : cases) {
    api = testing::FakeApi();
    api.answer("GET /api/status", c.status);
    console = testing::FakeConsole();
    EXPECT_EQ(runRestore(session, std::nullopt, std::nullopt), kExitFailed);
    EXPECT_EQ(err(), c.error);
    // Nobody is asked for the word when the answer could not lead to a restore.
    EXPECT_EQ(console.linesRead, 0);
    EXPECT_EQ(api.count("POST /api/restore"), 0);
  }
}

TEST_F(RestoreCommandTest, OneCtrlCWarnsTheSecondCancels) {
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "twice" : "once");
    api = testing::FakeApi();
    api.answer("GET /api/status", kReadyStatus);
    api.answer("POST /api/restore", "{\"started\":\"Watch6,1\"}\n");
    // Four running polls and a fifth that fails, so both presses, at polls 1 and 3, come while the
    // job runs. The job fails in both passes, which keeps the exit status and the error the same
    // and leaves the cancel request as the difference.
    for (int i = 0; i < 4; ++i) api.answer("GET /api/job", job("restore", kJobRunning, "", "x\n"));
    api.answer("GET /api/job", job("restore", kJobFailed, "context canceled", "x\n"));
    api.answer("POST /api/cancel", "{\"status\":\"stopping\"}\n");
    // The counter belongs to the fixture, not to the API fake. Without this reset the second pass
    // would count on from the first, and polls 1 and 3 would not come round again.
    polled = 0;
    console = testing::FakeConsole();
    pressDuringPolls(twice ? std::vector<int>{1, 3} : std::vector<int>{1});
    EXPECT_EQ(runRestore(session, std::nullopt, "ПРОШИТЬ"), kExitFailed);
    EXPECT_NE(out().find("часы останутся в режиме восстановления (Recovery)"), std::string::npos)
        << out();
    // After one press the restore is still followed to its end; the request to cancel goes out
    // with the second.
    EXPECT_EQ(api.count("POST /api/cancel"), twice ? 1 : 0);
    EXPECT_EQ(out().find("Отмена восстановления…") != std::string::npos, twice);
    EXPECT_EQ(err(), "context canceled\n");
  }
}

TEST_F(CommandTest, JobReportsTheLastOrFollowsTheCurrent) {
  // An empty state means that no job has run since the service started reporting, which is an
  // answer and not a failure.
  api.answer("GET /api/job", job("", "", ""));
  EXPECT_EQ(runJob(session), kExitOk);
  EXPECT_EQ(out(), "Операций ещё не было.\n");

  const struct {
    const char* state;
    const char* message;
    int exit;
  } cases[] = {{kJobCompleted, kJobDoneMessage, kExitOk},
               {kJobFailed, "exit status 1", kExitFailed}};
  for (const auto& c : cases) {
    api = testing::FakeApi();
    api.answer("GET /api/job", job("restore", kJobRunning, "Восстановление Watch6,1", "a\n"));
    // The log grows from "a" to "a" and "b" between the polls, and the output must hold each line
    // once.
    api.answer("GET /api/job", job("restore", c.state, c.message, "a\nb\n"));
    console = testing::FakeConsole();
    EXPECT_EQ(runJob(session), c.exit);
    EXPECT_TRUE(out().starts_with("Восстановление Watch6,1\na\nb\n")) << out();
    // The outcome's message goes to standard output for a completed job and to standard error for
    // a failed one, so each row checks its own stream.
    EXPECT_EQ(c.exit == kExitOk ? out().ends_with(std::string(c.message) + "\n")
                                : err() == std::string(c.message) + "\n",
              true)
        << out() << err();
  }
}

TEST_F(CommandTest, CtrlCStopsFollowingAJobWithoutCancellingIt) {
  api.answer("GET /api/job", job("restore", kJobRunning, "Восстановление Watch6,1"));
  // The job is scripted as running and stays so; the press during the second poll is what ends the
  // command.
  pressDuringPolls({2});
  // Leaving a job that still runs is not an error: the user asked to stop watching, and no cancel
  // is sent.
  EXPECT_EQ(runJob(session), kExitOk);
  EXPECT_EQ(api.count("POST /api/cancel"), 0);
  EXPECT_TRUE(out().ends_with("Слежение остановлено; операция продолжается.\n")) << out();
}

TEST_F(CommandTest, CancelStopsTheJobAndWaitsForItsEnd) {
  // The service decides whether there is anything to cancel; its refusal is shown as it is, and no
  // job is polled.
  api.script("POST /api/cancel", refused(400, "нет активной операции"));
  EXPECT_EQ(runCancel(session), kExitFailed);
  EXPECT_EQ(err(), "нет активной операции\n");

  api = testing::FakeApi();
  api.answer("POST /api/cancel", "{\"status\":\"stopping\"}\n");
  api.answer("GET /api/job", job("download", kJobRunning, "Загрузка a.ipsw"));
  api.answer("GET /api/job", job("download", kJobFailed, "загрузка отменена"));
  console = testing::FakeConsole();
  // The job ends as failed, but stopping it was the request, so the status is kExitOk. A download
  // interrupted by Ctrl-C ends in the same job state and returns kExitFailed.
  EXPECT_EQ(runCancel(session), kExitOk);
  EXPECT_EQ(out(), "Операция останавливается…\nОперация остановлена: загрузка отменена\n");
}

}  // namespace
}  // namespace orrelin::cli
