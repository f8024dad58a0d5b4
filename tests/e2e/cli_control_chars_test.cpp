// The real front-end against a hostile catalogue and hostile tool output: escape sequences
// (a clipboard write, a link, a title), the bell, carriage-return overwrites and the C1
// controls reach its output only made visible, on standard output and error; with --json
// the document stays JSON and holds the texts unchanged.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "base/utf8_path.h"
#include "support/cli_process.h"
#include "support/https_test_server.h"
#include "support/json_answer.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace orrelin::testing {
namespace {

// Feeds the command-line client texts with terminal controls planted in them and checks what it
// prints. prints() has a fake device tool emit raw bytes, and catalogue() puts such a text into
// the JSON that the local server returns. Output then passes two checks: inert() finds controls
// that got through, and holds() demands their visible spelling, because inert() alone would also
// pass if the text had been dropped. The tests differ in where the text enters: the catalogue and
// model names, the restore's log and errors, or the status kept by a running service.
const char kCataloguePath[] = "/ios/watchOS/main.json";

// Nothing in `text` that a terminal acts on but the tab and the line feed.
::testing::AssertionResult inert(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast matters where char is signed: the bytes of Cyrillic text would be negative there
    // and so count as below 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    // In UTF-8 the C1 controls U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F, so U+009B is C2
    // 9B. The second byte alone proves nothing: the letter Л is D0 9B. The length test comes first
    // so that a final 0xC2 is not read past.
    const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F || c1) {
      return ::testing::AssertionFailure() << "a control at byte " << i << " of:\n" << text;
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult holds(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no " << part << " in:\n" << text;
}

// Makes the fake tool `key` print the bytes of `output`.
void prints(const TestInstall& install, const std::string& key, const std::string& output,
            const std::string& end = "") {
  // The bytes go through a file, so the script's own syntax never sees their quotes, escapes or
  // line feeds. `end` runs after the output; "exit 1\n" makes a tool that prints and then fails.
  writeFileText(install.fakeDir() / (key + ".out"), output);
  install.script(key, "cat " + key + ".out\n" + end);
}

std::string catalogue(const HttpsTestServer& server, const std::string& build) {
  // Built with the JSON library rather than by joining strings, since `build` holds control
  // characters that have to be escaped inside a JSON string.
  boost::json::object source{
      {"type", "ipsw"},
      {"deviceMap", boost::json::array{"Watch6,1"}},
      {"links",
       boost::json::array{boost::json::object{{"url", server.url("/fw/Watch6_Restore.ipsw")}}}},
      {"size", 1000}};
  boost::json::object record{{"version", "10.6.1"},
                             {"build", build},
                             {"signed", true},
                             {"sources", boost::json::array{source}}};
  return boost::json::serialize(boost::json::array{record});
}

TEST(CliControlCharacters, TheCatalogueFromTheNetworkWithNamesFromTheTool) {
  HttpsTestServer server;
  TestInstall install;
  const std::string build =
      "21U580\x1b]8;;https://evil.example/\x07link\x1b]8;;\x07\u009d0;t\u009c";
  const std::string name = "Apple\x1b]52;c;ZXZpbA==\x07 Watch\u009b2J\x7f";
  // The product type ties the two sources together: this line's Watch6,1 is also in the record's
  // deviceMap, so the row gets its name from the tool and its build from the server.
  prints(install, "irecovery.devices", "Watch6,1 n157sap 0x08 0x8301 " + name + "\n");
  server.answer(kCataloguePath, ScriptedAnswer{.body = catalogue(server, build)});
  const std::map<std::string, std::string> env = {
      {"ORRELIN_CATALOG_URL", server.url(kCataloguePath)},
      {"ORRELIN_CA_BUNDLE", server.caFile().string()},
      {"ORRELIN_FIRMWARE_HOSTS", "localhost"}};

  CliResult r = runCli(install, {"catalog"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(inert(r.out));
  EXPECT_TRUE(holds(r.out, "Apple\\x1b]52;c;ZXZpbA==\\x07 Watch\\u009b2J\\x7f"));
  EXPECT_TRUE(holds(r.out,
                    "21U580\\x1b]8;;https://evil.example/\\x07link\\x1b]8;;\\x07"
                    "\\u009d0;t\\u009c"));

  r = runCli(install, {"catalog", "--json"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  // Stricter than JSON itself, which requires escapes for controls below 0x20 but lets 0x7F and
  // the C1 range stand raw. The name holds both kinds, so they have to be escaped too, and parsing
  // must give the same text back.
  EXPECT_TRUE(inert(r.out));
  const boost::json::value rows = boost::json::parse(r.out);
  EXPECT_EQ(rows.at(0).at("deviceName").as_string(), name) << "the same texts, as JSON";
  EXPECT_EQ(rows.at(0).at("build").as_string(), build);
}

// A watch in DFU whose model field carries a title sequence and a carriage return, and a file to
// restore from. Each test scripts the check of the IPSW itself.
class CliToolOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFileText(ipsw, "PK\x03\x04");
    prints(install, "irecovery.q",
           "ECID: 0x001a2c3d4e5f602e\nMODE: DFU\nPRODUCT: Watch6,1\n"
           "MODEL: n157sap\x1b]0;owned\x07\rFAKE\n");
  }
  // Declared before `ipsw`, whose initializer calls install.root().
  TestInstall install;
  const std::filesystem::path ipsw = install.root() / "Watch6,1_Restore.ipsw";
};

TEST_F(CliToolOutputTest, TheRestoresLogAndTheWatchsFields) {
  install.script("idevicerestore.ipsw-info", "out Supported Product Types: Watch6,1\n");
  // "\x07" and "clipboard" are separate literals because \x takes all the hex digits that follow,
  // and c is one. The script ends with status 1, so the log is shown for a restore that fails.
  prints(install, "idevicerestore.ecid",
         "\u009b2J\u009b3J cleared\n"
         "\x1b]52;c;ZXZpbA==\x07"
         "clipboard\n"
         "step\rFAKE DONE\n"
         "\x07\x1b[?1049h\u009d0;title\u009c\n",
         "exit 1\n");
  const CliResult r = runCli(install, {"restore", ipsw.string(), "--confirm", "ПРОШИТЬ"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(inert(r.out));
  EXPECT_TRUE(inert(r.err));
  // Inside a field the carriage return is spelled out as \x0d, unlike in the log below, where it
  // ends the line.
  EXPECT_TRUE(holds(r.out, "  часы: Watch6,1 (n157sap\\x1b]0;owned\\x07\\x0dFAKE), режим DFU"));
  EXPECT_TRUE(holds(r.out,
                    "\\u009b2J\\u009b3J cleared\n"
                    "\\x1b]52;c;ZXZpbA==\\x07clipboard\n"
                    // The service's log ends a line at a lone carriage return.
                    "step\n"
                    "FAKE DONE\n"
                    "\\x07\\x1b[?1049h\\u009d0;title\\u009c\n"));
}

TEST_F(CliToolOutputTest, TheToolsTextInAnErrorAndAsJson) {
  // The tool's check of the IPSW fails here, so its own line becomes the reason for the refusal.
  const std::string said = "ERROR: \x1b[31m\u009b2Jnot an IPSW\x07";
  prints(install, "idevicerestore.ipsw-info", said + "\n", "exit 1\n");
  CliResult r = runCli(install, {"restore", ipsw.string(), "--confirm", "ПРОШИТЬ"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(inert(r.err));
  EXPECT_TRUE(holds(r.err, "IPSW не прошёл проверку: ERROR: \\x1b[31m\\u009b2Jnot an IPSW\\x07\n"));

  r = runCli(install, {"--json", "restore", ipsw.string(), "--confirm", "ПРОШИТЬ"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(inert(r.out));
  EXPECT_TRUE(inert(r.err));
  // The error in the document equals the raw text, while the plain run above shows the same
  // controls spelled out.
  EXPECT_EQ(textOf(parseObject(r.out), "error"), "IPSW не прошёл проверку: " + said);
}

TEST(CliControlCharacters, AStatusWithThePathOfTheChosenFile) {
  TestInstall install;
  prints(install, "irecovery.q",
         "ECID: 0x1\nMODE: DFU\x1b]0;title\x07\nPRODUCT: Watch6,1\u009b8m\nMODEL: n157sap\n");
  // One service serves both runs below. The second client is a new process, so the path it shows
  // was kept by the service after `choose`.
  ServiceProcess service(install);
  ASSERT_TRUE(service.started());
  // C1 controls are allowed in file names everywhere (C0 ones not on Windows).
  const std::filesystem::path file =
      install.root() / pathFromUtf8("Watch\u009b2J\u009d0;x\u009c.ipsw");
  writeFileText(file, "PK\x03\x04");

  CliResult r = runCli(install, attachedTo(install, service, {"choose", utf8Path(file)}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(inert(r.out));
  EXPECT_TRUE(holds(r.out, "Watch\\u009b2J\\u009d0;x\\u009c.ipsw\n"));

  r = runCli(install, attachedTo(install, service, {"status"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(inert(r.out));
  EXPECT_TRUE(holds(r.out, "Watch6,1\\u009b8m\n"));
  EXPECT_TRUE(holds(r.out, "DFU\\x1b]0;title\\x07\n"));
  EXPECT_TRUE(holds(r.out, "Watch\\u009b2J\\u009d0;x\\u009c.ipsw\n"));
}

}  // namespace
}  // namespace orrelin::testing
