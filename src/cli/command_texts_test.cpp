// The texts that the service, the tools and the network hand the commands (catalogue names,
// paths, tool log lines, error texts, status hints, job messages, device fields), holding
// terminal controls: every command shows them made visible, on standard output and error,
// in plain form and as JSON.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>

#include "base/json/writer.h"
#include "catalog/firmware.h"
#include "cli/api_records.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "device/device.h"
#include "support/cli_fakes.h"
#include "support/fake_env.h"

namespace orrelin::cli {
namespace {

// A clipboard write (OSC 52, ended by BEL), the C1 CSI (U+009B) and OSC (U+009D) controls and
// a carriage-return overwrite.
const std::string kHostile = "A\x1b]52;c;ZXZpbA==\x07\u009b2J\u009d0;t\u009c\rZ";
// How it is shown.
const std::string kShown = "A\\x1b]52;c;ZXZpbA==\\x07\\u009b2J\\u009d0;t\\u009c\\x0dZ";

// Nothing in `text` that a terminal acts on but the tab and the line feed.
::testing::AssertionResult inert(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, the bytes of Cyrillic letters are negative and would count as below
    // 0x20 without this cast.
    const auto c = static_cast<unsigned char>(text[i]);
    // In UTF-8 the C1 controls are two bytes, 0xC2 and then 0x80 to 0x9F: U+009B is C2 9B. From
    // 0xA0 on, the same lead byte starts printable characters such as « (C2 AB), which must pass.
    const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F || c1) {
      return ::testing::AssertionFailure() << "a control at byte " << i << " of:\n" << text;
    }
  }
  return ::testing::AssertionSuccess();
}

std::string statusAnswer(const std::optional<Device>& device, const std::string& hint,
                         const std::string& ipsw) {
  json::Writer w;
  w.beginObject();
  w.key("device");
  if (device) {
    // The encoded device is already JSON, so it goes in raw; string() would turn the object into a
    // quoted text.
    w.raw(json::encode(*device));
  } else {
    w.raw("null");
  }
  w.key("hint");
  w.string(hint);
  w.key("selectedIPSW");
  w.string(ipsw);
  w.endObject();
  return std::move(w).finish();
}

// A watch that is ready, so that runRestore gets past its checks and on to the erase summary and
// the POST.
Device readyWatch() { return Device{"Watch6,1", "n157sap", "DFU", "0x1a2b", "", true}; }

std::string jobAnswer(const char* kind, const char* state, const std::string& message,
                      const std::string& log = "") {
  Job j;
  j.kind = kind;
  j.state = state;
  j.message = message;
  j.startedAt = "2024-05-01T14:03:07Z";
  // The log is the whole text with its line feeds, not a list of lines, so a case can put a
  // control in the middle of it.
  j.log = LogTail(std::string_view(log));
  return json::encode(j);
}

std::string catalogueAnswer(const std::string& name) {
  Firmware f;
  // The same model that the download cases ask for; the lookup in the catalogue has to find it
  // before anything is downloaded.
  f.productType = "Watch6,1";
  f.deviceName = name;
  f.version = "10.6.1";
  f.build = "21U580";
  f.isSigned = true;
  f.filename = "a.ipsw";
  f.size = 1000;
  return json::encode(std::vector<Firmware>{f});
}

std::string errorAnswer(const std::string& text) {
  // Built by the writer and not by joining strings, because a raw control character inside a JSON
  // string is not valid JSON and the command could not decode it.
  json::Writer w;
  w.beginObject();
  w.key("error");
  w.string(text);
  w.endObject();
  return std::move(w).finish();
}

// One path by which foreign text reaches the user: `script` loads a fresh API with the answers,
// `run` calls the command. When shownWithJson is false, just the check that the text appears is
// waived under --json; the output must still be inert and parse as one document.
struct Case {
  const char* source;
  std::function<void(testing::FakeApi&)> script;
  std::function<int(Session&)> run;
  // With --json, the text reaches standard error or the document.
  bool shownWithJson = true;
};

// True when a text of `v` (a member name or a string, at any depth) holds `text`.
bool holds(const boost::json::value& v, const std::string& text) {
  // The parser has undone the escapes by now, so the search is for the original bytes (kHostile),
  // not for the visible form (kShown).
  if (const boost::json::string* s = v.if_string()) {
    return std::string_view(*s).find(text) != std::string_view::npos;
  }
  if (const boost::json::array* a = v.if_array()) {
    for (const boost::json::value& e : *a) {
      if (holds(e, text)) return true;
    }
  }
  if (const boost::json::object* o = v.if_object()) {
    for (const auto& member : *o) {
      // Member names are searched as well as values, since a text could reach the document as a
      // key.
      if (std::string_view(member.key()).find(text) != std::string_view::npos ||
          holds(member.value(), text)) {
        return true;
      }
    }
  }
  return false;
}

class CommandTextsTest : public ::testing::Test {
 protected:
  // Shared by all the cases, as none of them presses Ctrl-C. The API and the console are made anew
  // for each run instead, since they carry state from one run to the next.
  testing::FakeInterrupts interrupts;
  testing::FakeClock clock;
};

TEST_F(CommandTextsTest, EverySourceIsShownWithItsControlsMadeVisible) {
  const Case cases[] = {
      {"catalogue names: the table",
       [](testing::FakeApi& api) { api.answer("GET /api/catalog", catalogueAnswer(kHostile)); },
       runCatalog},
      {"catalogue names: the download's heading",
       [](testing::FakeApi& api) {
         api.answer("GET /api/catalog", catalogueAnswer(kHostile));
         api.answer("POST /api/download", "{\"started\":\"Watch6,1\"}\n");
         // Completed at the first poll, so the command goes straight on to read the status for the
         // path.
         api.answer("GET /api/job", jobAnswer("download", kJobCompleted, kJobDoneMessage));
         api.answer("GET /api/status", statusAnswer(readyWatch(), "ok", "/fw/a.ipsw"));
       },
       [](Session& s) { return runDownload(s, "Watch6,1"); },
       false},  // the heading is not shown with --json
      {"paths: the chosen file",
       [](testing::FakeApi& api) {
         // The request's encoder serves for the answer too: both are an object with one "path"
         // member.
         api.answer("POST /api/choose", requestBody("path", kHostile) + "\n");
       },
       [](Session& s) { return runChoose(s, "x.ipsw"); }},
      {"paths: the selected IPSW in the status",
       [](testing::FakeApi& api) {
         api.answer("GET /api/status", statusAnswer(readyWatch(), "ok", kHostile));
       },
       runStatus},
      {"paths: the downloaded file",
       [](testing::FakeApi& api) {
         api.answer("GET /api/catalog", catalogueAnswer("Series 6"));
         api.answer("POST /api/download", "{\"started\":\"Watch6,1\"}\n");
         api.answer("GET /api/job", jobAnswer("download", kJobCompleted, kJobDoneMessage));
         api.answer("GET /api/status", statusAnswer(readyWatch(), "ok", kHostile));
       },
       [](Session& s) { return runDownload(s, "Watch6,1"); }},
      {"paths: what a restore erases",
       [](testing::FakeApi& api) {
         api.answer("GET /api/status", statusAnswer(readyWatch(), "ok", kHostile));
         // The refusal ends the run right after the erase summary, which is the part under test,
         // so no job has to be scripted.
         api.script("POST /api/restore", ApiAnswer{400, errorAnswer("нет")});
       },
       [](Session& s) { return runRestore(s, std::nullopt, "ПРОШИТЬ"); }},
      {"tool log lines: a restore's",
       [](testing::FakeApi& api) {
         api.answer("GET /api/status", statusAnswer(readyWatch(), "ok", "/fw/a.ipsw"));
         api.answer("POST /api/restore", "{\"started\":\"Watch6,1\"}\n");
         // The controls sit in a line between two plain ones, so the log has to be cleaned beyond
         // its first line.
         api.answer("GET /api/job", jobAnswer("restore", kJobCompleted, kJobDoneMessage,
                                              "one\n" + kHostile + "\ntwo\n"));
       },
       [](Session& s) { return runRestore(s, std::nullopt, "ПРОШИТЬ"); }},
      {"tool log lines: a followed job's",
       [](testing::FakeApi& api) {
         api.answer("GET /api/job",
                    jobAnswer("restore", kJobCompleted, kJobDoneMessage, kHostile + "\n"));
       },
       runJob},
      {"error texts: a refused request",
       [](testing::FakeApi& api) {
         api.script("POST /api/choose", ApiAnswer{400, errorAnswer(kHostile)});
       },
       [](Session& s) { return runChoose(s, "x.ipsw"); }},
      {"error texts: an answer that is not JSON",
       [](testing::FakeApi& api) {
         // The body is the bare text, not an error object, so the error text has to be made from
         // something that does not parse.
         api.script("GET /api/catalog", ApiAnswer{502, kHostile});
       },
       runCatalog},
      {"error texts: the API's own failure",
       [](testing::FakeApi& api) {
         // An Error in place of an answer: there is no status or body here, and the text comes
         // from the client's side.
         api.script("GET /api/job", Error(ErrorKind::kUnavailable, "нет связи: " + kHostile));
       },
       runJob},
      {"status hints: the status",
       [](testing::FakeApi& api) {
         api.answer("GET /api/status", statusAnswer(std::nullopt, kHostile, ""));
       },
       runStatus},
      {"status hints: why a restore cannot start",
       [](testing::FakeApi& api) {
         // With no watch the restore stops before its POST and gives the hint as the reason, so
         // the status is the one answer needed.
         api.answer("GET /api/status", statusAnswer(std::nullopt, kHostile, ""));
       },
       [](Session& s) { return runRestore(s, std::nullopt, std::nullopt); }},
      {"job messages: the job followed",
       [](testing::FakeApi& api) {
         // The text is in both the running and the final message, because following a job prints
         // the first on its way and the second as the outcome.
         api.answer("GET /api/job", jobAnswer("download", kJobRunning, kHostile));
         api.answer("GET /api/job", jobAnswer("download", kJobFailed, kHostile));
       },
       runJob},
      {"job messages: a failed download",
       [](testing::FakeApi& api) {
         api.answer("GET /api/catalog", catalogueAnswer("Series 6"));
         api.answer("POST /api/download", "{\"started\":\"Watch6,1\"}\n");
         api.answer("GET /api/job", jobAnswer("download", kJobFailed, kHostile));
       },
       [](Session& s) { return runDownload(s, "Watch6,1"); }},
      {"job messages: a cancelled job",
       [](testing::FakeApi& api) {
         api.answer("POST /api/cancel", "{\"status\":\"stopping\"}\n");
         // A cancelled job ends as failed, and its message is what runCancel reports.
         api.answer("GET /api/job", jobAnswer("download", kJobFailed, kHostile));
       },
       runCancel},
      {"device fields: the status",
       [](testing::FakeApi& api) {
         // Model, mode and ECID all carry the controls, so one field printed without visible() is
         // enough to fail the inert check.
         api.answer(
             "GET /api/status",
             statusAnswer(Device{"Watch6,1", kHostile, kHostile, kHostile, "", false}, "ok", ""));
       },
       runStatus},
      {"device fields: what a restore erases",
       [](testing::FakeApi& api) {
         // Ready and with a file selected, or the command would stop before it prints the device
         // fields in the summary.
         api.answer("GET /api/status",
                    statusAnswer(Device{kHostile, kHostile, "DFU", "0x1", "", true}, "ok", "/a"));
         api.script("POST /api/restore", ApiAnswer{400, errorAnswer("нет")});
       },
       [](Session& s) { return runRestore(s, std::nullopt, "ПРОШИТЬ"); }},
  };
  for (const Case& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.source) + (json ? ", --json" : ""));
      testing::FakeApi api;
      testing::FakeConsole console;
      c.script(api);
      Session s{api, console, interrupts, clock, json};
      // The exit status is left unchecked: several cases are failures on purpose, and
      // commands_test.cpp covers the statuses.
      c.run(s);
      EXPECT_TRUE(inert(console.outText()));
      EXPECT_TRUE(inert(console.errText()));
      // Both streams are joined, because results go to standard output and errors to standard
      // error, and a case does not say which it uses.
      const bool shown = (console.outText() + console.errText()).find(kShown) != std::string::npos;
      if (!json) {
        EXPECT_TRUE(shown) << console.outText() << console.errText();
        continue;
      }
      // Standard output is one document, which holds the service's texts unchanged.
      boost::system::error_code ec;
      const boost::json::value doc = boost::json::parse(console.outText(), ec);
      // ASSERT leaves the whole test, so the cases after a document that does not parse are not
      // run.
      ASSERT_FALSE(ec) << console.outText();
      // Either form will do: the visible form on standard error, or the original text once the
      // document is decoded. In the document the controls are JSON escapes, so a search of the raw
      // output for kShown would miss them.
      EXPECT_TRUE(shown || holds(doc, kHostile) || !c.shownWithJson)
          << console.outText() << console.errText();
    }
  }
}

}  // namespace
}  // namespace orrelin::cli
