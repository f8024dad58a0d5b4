/*
 * Checks parseCommandLine from outside, through its result alone. Tables of argument lists cover
 * the commands, the sources of address and token, and the usage errors; the help is searched for
 * words it must or must not hold. The environment is passed in as plain strings, so the real
 * variables of the machine play no part. The Russian complaints are written out here, so a change
 * of wording in the parser has to be made in both places.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orrelin::cli {
namespace {

using Outcome = ParsedCommandLine::Outcome;

// With the defaults both variables count as unset, so a case sees an environment only when it
// names one.
ParsedCommandLine parse(std::vector<std::string> args, std::string_view envUrl = "",
                        std::string_view envToken = "") {
  return parseCommandLine(args, envUrl, envToken);
}

// Covers --json on both sides of the command, an option's value given as a separate word and after
// "=", and a path with a space and Cyrillic letters. The file of `restore` is expected in `ipsw`,
// with `argument` left empty.
TEST(CommandLine, ReadsEachCommandWithItsArguments) {
  const struct {
    std::vector<std::string> args;
    Command command;
    std::string argument;
    std::optional<std::string> ipsw;
    std::optional<std::string> confirmation;
    bool json;
  } cases[] = {
      {{"status"}, Command::kStatus, "", {}, {}, false},
      {{"--json", "status"}, Command::kStatus, "", {}, {}, true},
      {{"status", "--json"}, Command::kStatus, "", {}, {}, true},
      {{"catalog"}, Command::kCatalog, "", {}, {}, false},
      {{"download", "Watch6,1"}, Command::kDownload, "Watch6,1", {}, {}, false},
      {{"choose", "/tmp/Мой файл.ipsw"}, Command::kChoose, "/tmp/Мой файл.ipsw", {}, {}, false},
      {{"restore"}, Command::kRestore, "", {}, {}, false},
      {{"restore", "a.ipsw"}, Command::kRestore, "", "a.ipsw", {}, false},
      {{"restore", "--confirm", "ПРОШИТЬ"}, Command::kRestore, "", {}, "ПРОШИТЬ", false},
      {{"restore", "--confirm=ПРОШИТЬ", "a.ipsw"},
       Command::kRestore,
       "",
       "a.ipsw",
       "ПРОШИТЬ",
       false},
      {{"job"}, Command::kJob, "", {}, {}, false},
      {{"cancel", "--json"}, Command::kCancel, "", {}, {}, true},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine p = parse(c.args);
    // The argument list serves as the case's name in each failure message, since the rows have no
    // other label.
    const std::string name = ::testing::PrintToString(c.args);
    // ASSERT leaves the whole test at the first list that is refused: the fields of its invocation
    // would say nothing. The EXPECT lines below it go on, so one run shows all the wrong fields of
    // a case.
    ASSERT_EQ(p.outcome, Outcome::kRun) << name << ": " << p.message;
    EXPECT_EQ(p.invocation.command, c.command) << name;
    EXPECT_EQ(p.invocation.argument, c.argument) << name;
    // Compares optionals, so a missing file and an empty one are different results; the same holds
    // for the confirmation.
    EXPECT_EQ(p.invocation.ipsw, c.ipsw) << name;
    EXPECT_EQ(p.invocation.confirmation, c.confirmation) << name;
    EXPECT_EQ(p.invocation.json, c.json) << name;
    EXPECT_EQ(p.invocation.serviceUrl, "") << name;
  }
}

// Covers the order of precedence. With the variables set to port 6 and "t2", `--token t1` replaces
// just the token and the address still comes from the variable; --token-file leaves the token
// empty.
TEST(CommandLine, ARunningServiceFromOptionsOrEnvironment) {
  const struct {
    std::vector<std::string> args;
    const char* envUrl;
    const char* envToken;
    const char* url;
    const char* token;
    const char* tokenFile;
  } cases[] = {
      {{"--service-url", "http://127.0.0.1:5", "--token", "t1", "job"},
       "",
       "",
       "http://127.0.0.1:5",
       "t1",
       ""},
      {{"job", "--service-url=http://127.0.0.1:5", "--token=t1"},
       "",
       "",
       "http://127.0.0.1:5",
       "t1",
       ""},
      {{"job"}, "http://127.0.0.1:6", "t2", "http://127.0.0.1:6", "t2", ""},
      {{"--token", "t1", "job"}, "http://127.0.0.1:6", "t2", "http://127.0.0.1:6", "t1", ""},
      {{"--service-url", "http://127.0.0.1:5", "--token-file", "/run/t", "job"},
       "",
       "",
       "http://127.0.0.1:5",
       "",
       "/run/t"},
      // The file given takes the place of the variable's token.
      {{"job", "--token-file=/run/t"},
       "http://127.0.0.1:6",
       "t2",
       "http://127.0.0.1:6",
       "",
       "/run/t"},
  };
  for (const auto& c : cases) {
    const std::string name = ::testing::PrintToString(c.args);
    const ParsedCommandLine p = parse(c.args, c.envUrl, c.envToken);
    ASSERT_EQ(p.outcome, Outcome::kRun) << name << ": " << p.message;
    EXPECT_EQ(p.invocation.serviceUrl, c.url) << name;
    EXPECT_EQ(p.invocation.token, c.token) << name;
    EXPECT_EQ(p.invocation.tokenFile, c.tokenFile) << name;
    // Works out from the arguments whether the note is due, so the table needs no column for it. A
    // token from the variable or from a file must give no note.
    const bool onCommandLine = std::find(c.args.begin(), c.args.end(), "--token") != c.args.end() ||
                               std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
                                 // The "=" matters: "--token-file=/run/t" also starts with
                                 // "--token", but has "-" where "=" is wanted, and so does not
                                 // count.
                                 return a.starts_with("--token=");
                               });
    // Compares the whole text, so a note given twice would fail as well as a missing one.
    EXPECT_EQ(p.notes, onCommandLine ? kTokenOnCommandLine : "")
        << name << ": a token on the command line is told about once, and only then";
  }
}

// Pairs the same mistake with and without a command where the wording depends on it, as with
// `flash` and `status now`. The row with both kinds of token also has an address, so the doubled
// token is its one mistake. An empty --token-file and one with no word after it are separate rows,
// because the first is found by our own check and the second by CLI11.
TEST(CommandLine, UsageErrorsSayWhatIsWrongInRussian) {
  const struct {
    std::vector<std::string> args;
    const char* complaint;
  } cases[] = {
      {{}, "укажите команду"},
      {{"--json"}, "укажите команду"},
      {{"flash"}, "неизвестная команда flash"},
      {{"status", "--verbose"}, "неизвестный параметр --verbose"},
      {{"--verbose", "status"}, "неизвестный параметр --verbose"},
      {{"status", "now"}, "лишний аргумент now"},
      {{"status", "catalog"}, "лишний аргумент catalog"},
      {{"download"}, "укажите модель, например: orrelin download Watch6,1"},
      {{"download", "Watch6,1", "Watch7,1"}, "лишний аргумент Watch7,1"},
      {{"choose"}, "укажите файл IPSW: orrelin choose ФАЙЛ"},
      {{"restore", "--confirm"}, "у параметра --confirm нет значения"},
      {{"--service-url", "http://127.0.0.1:5", "job"},
       "для уже запущенной службы нужны и адрес, и токен"},
      {{"--token", "t", "job"}, "для уже запущенной службы нужны и адрес, и токен"},
      {{"--token-file", "/run/t", "job"}, "для уже запущенной службы нужны и адрес, и токен"},
      {{"--service-url", "http://127.0.0.1:5", "--token", "t", "--token-file", "/run/t", "job"},
       "укажите токен одним способом: --token-file или --token"},
      {{"--service-url", "http://127.0.0.1:5", "--token-file", "", "job"},
       "у параметра --token-file нет файла"},
      {{"--service-url", "http://127.0.0.1:5", "job", "--token-file"},
       "у параметра --token-file нет значения"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine p = parse(c.args);
    const std::string name = ::testing::PrintToString(c.args);
    EXPECT_EQ(p.outcome, Outcome::kUsageError) << name;
    // Only the beginning is compared: the message goes on with the line about help, and some
    // complaints, such as the one on address and token, are shortened in the table.
    EXPECT_TRUE(p.message.starts_with(std::string("orrelin: ") + c.complaint))
        << name << ": " << p.message;
    // The line is spelled out because kSeeHelp is in the unnamed namespace of command_line.cpp and
    // cannot be named here.
    EXPECT_TRUE(p.message.ends_with("Справка: orrelin --help\n")) << name << ": " << p.message;
  }
}

TEST(CommandLine, HelpForTheProgramAndForEachCommand) {
  const ParsedCommandLine all = parse({"--help"});
  ASSERT_EQ(all.outcome, Outcome::kHelp);
  // Looks for single words, not for the whole text, so that descriptions and layout can change
  // without breaking the test.
  for (const char* word :
       {"Запуск: orrelin", "status", "catalog", "download", "choose", "restore", "job", "cancel",
        "--json", "--service-url", "--token-file", "--token", "ORRELIN_TOKEN", "Коды выхода"}) {
    EXPECT_NE(all.message.find(word), std::string::npos) << word << " in\n" << all.message;
  }
  const ParsedCommandLine restore = parse({"restore", "-h"});
  ASSERT_EQ(restore.outcome, Outcome::kHelp);
  EXPECT_NE(restore.message.find("--confirm"), std::string::npos) << restore.message;
  EXPECT_NE(restore.message.find("ФАЙЛ"), std::string::npos) << restore.message;
  // The name of another command must be absent: this shows that the help is that of `restore` and
  // not of the program. Text added to the help of `restore` must therefore not mention "download".
  EXPECT_EQ(restore.message.find("download"), std::string::npos) << restore.message;
  const ParsedCommandLine download = parse({"download", "--help"});
  EXPECT_EQ(download.outcome, Outcome::kHelp);
  EXPECT_TRUE(download.message.ends_with("\n"));
  // The space at the end is part of the check: the argument must be followed by the gap before the
  // description. A required argument stands bare and an optional one in brackets.
  EXPECT_NE(all.message.find("download МОДЕЛЬ "), std::string::npos) << "a required argument";
  EXPECT_NE(all.message.find("restore [ФАЙЛ] "), std::string::npos) << "an optional one";
}

}  // namespace
}  // namespace orrelin::cli
