/*
 * Tests the detection on made-up tool output, so that no device has to be attached. In most tests
 * FakeTools holds an answer for each expected command line, detectWatch() is called, and the
 * Device or error text is checked, usually along with the recorded runs, since which tools start
 * matters as much as the result. The two tests of the time limit go through WatchDetector with a
 * fake clock instead. Expected texts are partly written out and partly taken from the header's
 * constants.
 */
#include "device/detection.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "device/tool_update_advice.h"
#include "support/fake_env.h"

namespace orrelin {
namespace {

using namespace std::chrono_literals;

// This record and kWatchInfo describe the same device: ECID 0x001a2c3d4e5f602e is UniqueChipID
// 7366991213977646 in hex, and kUdid ends in the same digits. Both detection paths can thus be
// checked for the same number.
const char kDfuQuery[] =
    "CPID: 0x8301\nCPRV: 0x10\nBDID: 0x08\nECID: 0x001a2c3d4e5f602e\nCPFM: 0x03\nSCEP: 0x01\n"
    "IBFL: 0x3c\nSRTG: iBoot-4479.0.0.100.4\nSRNM: N/A\nIMEI: N/A\nNONC: 9f2c61d0\nSNON: 3b7e9a0c\n"
    "MODE: DFU\nPRODUCT: Watch6,1\nMODEL: n157sap\nNAME: Apple Watch Series 6 (40mm)\n";
const char kWatchInfo[] =
    "BoardId: 8\nBuildVersion: 21U580\nCPUArchitecture: arm64_32\nChipID: 33537\n"
    "DeviceClass: Watch\nHardwareModel: N157sAP\nProductName: Watch OS\nProductType: Watch6,1\n"
    "ProductVersion: 10.6\nSupportedDeviceFamilies[1]:\n 0: 4\nUniqueChipID: 7366991213977646\n"
    "UniqueDeviceID: 00008301-001A2C3D4E5F602E\n";
const char kUdid[] = "00008301-001A2C3D4E5F602E";

// Answers tool runs from a table keyed by "tool arg arg..."; an unknown run fails like a
// tool with nothing attached. Records every run.
struct FakeTools {
  // The key must match the whole command line, for example "idevice_id -l"; a changed argument or
  // order makes the run fail.
  std::map<std::string, ToolOutput> answers;
  std::vector<std::string> calls;

  RunOperation operation() {
    // The operation keeps a pointer to this object, which must outlive it and stay in place.
    return [this](const Context&, std::string_view tool, const std::vector<std::string>& args) {
      std::string key(tool);
      for (const auto& a : args) key += " " + a;
      // Recorded before the lookup, so that failed runs are counted too.
      calls.push_back(key);
      const auto it = answers.find(key);
      if (it == answers.end()) {
        return ToolOutput{"ERROR: Unable to connect to device\n", Error("exit status 255")};
      }
      return it->second;
    };
  }
};

// A default Error stands for success: the detection tests `error` as a condition.
ToolOutput ok(std::string output) { return ToolOutput{std::move(output), Error()}; }

// The values go in as given, so a case can pass an empty or malformed ECID or a mode that is not
// known.
std::string queryWith(const std::string& mode, const std::string& ecid,
                      const std::string& product = "Watch6,1") {
  return "CPID: 0x8301\nECID: " + ecid + "\nMODE: " + mode + "\nPRODUCT: " + product +
         "\nMODEL: n157sap\n";
}

struct RecoveryCase {
  std::string name;
  std::string query;
  std::string mode;
  std::string ecid;
  bool ready;
};

TEST(DetectionTest, RecoveryModes) {
  // Keys ignore case and the blanks around them, but values keep their case, so "dfu" is reported
  // and is not ready. An ECID that is zero or fails to parse comes back empty; a good one keeps
  // its spelling, such as "0x1a_2b" or "0755". 0x10000000000000000 is 2^64, one more than the
  // largest number accepted, which is the "ECID max" row.
  const RecoveryCase cases[] = {
      {"DFU", kDfuQuery, "DFU", "0x001a2c3d4e5f602e", true},
      {"Recovery", queryWith("Recovery", "0x1A2B"), "Recovery", "0x1A2B", true},
      {"Port DFU", queryWith("Port DFU", "0x1A2B"), "Port DFU", "0x1A2B", true},
      {"lower-case mode", queryWith("dfu", "0x1A2B"), "dfu", "0x1A2B", false},
      {"WTF", queryWith("WTF", "0x1A2B"), "WTF", "0x1A2B", false},
      {"ECID 0", queryWith("DFU", "0"), "DFU", "", false},
      {"ECID 0x0", queryWith("DFU", "0x0000000000000000"), "DFU", "", false},
      {"ECID not a number", queryWith("DFU", "N/A"), "DFU", "", false},
      {"ECID decimal", queryWith("DFU", "7366991213977646"), "DFU", "7366991213977646", true},
      {"ECID underscores", queryWith("DFU", "0x1a_2b"), "DFU", "0x1a_2b", true},
      {"ECID bad underscores", queryWith("DFU", "0x1a__2b"), "DFU", "", false},
      {"ECID trailing underscore", queryWith("DFU", "12_"), "DFU", "", false},
      {"ECID octal", queryWith("DFU", "0755"), "DFU", "0755", true},
      {"ECID bad octal", queryWith("DFU", "0789"), "DFU", "", false},
      {"ECID binary", queryWith("DFU", "0b101"), "DFU", "0b101", true},
      {"ECID 0o", queryWith("DFU", "0O17"), "DFU", "0O17", true},
      {"ECID signed", queryWith("DFU", "+12"), "DFU", "", false},
      {"ECID overflow", queryWith("DFU", "0x10000000000000000"), "DFU", "", false},
      {"ECID max", queryWith("DFU", "18446744073709551615"), "DFU", "18446744073709551615", true},
      {"KIS with empty ECID", queryWith("DFU via Debug USB (KIS)", ""),
       "KIS: режим DFU не подтверждён", "", false},
      {"CRLF lines", "ECID: 0x1A2B\r\nMODE: Recovery\r\nPRODUCT: Watch6,1\r\nMODEL: n157sap\r\n",
       "Recovery", "0x1A2B", true},
      {"keys with blanks and lower case", " product : Watch6,1\n\tmode:DFU \necid :0x1A2B\n", "DFU",
       "0x1A2B", true},
      {"later line wins", queryWith("Recovery", "0x1") + "MODE: DFU\n", "DFU", "0x1", true},
      {"product exactly Watch", queryWith("DFU", "0x1", "Watch"), "DFU", "0x1", true},
  };
  for (const RecoveryCase& c : cases) {
    FakeTools tools;
    tools.answers["irecovery -q"] = ok(c.query);
    const Result<Device> d = detectWatch(Context::background(), tools.operation());
    ASSERT_TRUE(d.ok()) << c.name << ": " << d.error().text();
    EXPECT_EQ(d->mode, c.mode) << c.name;
    EXPECT_EQ(d->ecid, c.ecid) << c.name;
    EXPECT_EQ(d->ready, c.ready) << c.name;
    // `raw` is the tool's output byte for byte, CR LF line ends included.
    EXPECT_EQ(d->raw, c.query) << c.name;
    EXPECT_FALSE(d->normalUSB) << c.name;
    EXPECT_TRUE(d->productType.starts_with("Watch")) << c.name;
    // The query must be the only run. Even the KIS row makes no second one, because its ECID is
    // empty and there is nothing to address the device by.
    EXPECT_EQ(tools.calls, std::vector<std::string>{"irecovery -q"}) << c.name;
  }
}

TEST(DetectionTest, OneTwelveSecondBoundForTheWholeDetection) {
  // Every tool run of one detection sees the same deadline: 12 s after the detection began,
  // measured on the detector's clock.
  testing::FakeClock clock;
  std::vector<std::optional<SteadyClock::time_point>> deadlines;
  // The fake run notes the deadline it is handed and always fails, which drives the detection on
  // to the USB listing.
  const RunOperation run = [&](const Context& ctx, std::string_view,
                               const std::vector<std::string>&) {
    deadlines.push_back(ctx.deadline());
    clock.advance(std::chrono::seconds(5));  // each run takes a while
    return ToolOutput{"", Error("exit status 255")};
  };
  const WatchDetector detector(run, clock);
  const SteadyClock::time_point began = clock.steadyNow();
  const Result<Device> d = detector.detectDevice(Context::background());
  EXPECT_EQ(d.error().text(), kNoWatch);
  ASSERT_EQ(deadlines.size(), 2u);  // irecovery -q, then idevice_id -l
  // The first run moves the clock to 5 s and the second to 10 s. A limit set anew for each run
  // would give 12 s and 17 s; both must be 12 s.
  for (const auto& deadline : deadlines) {
    ASSERT_TRUE(deadline.has_value());
    EXPECT_EQ(*deadline, began + std::chrono::seconds(12));
  }

  // A caller's earlier deadline stays in force.
  deadlines.clear();
  // One second ahead of the clock is well before the detector's own twelve, so this deadline must
  // be the one passed on.
  auto [shorter, release] = withTimeout(Context::background(), clock, 1s);
  (void)detector.detectDevice(shorter);
  ASSERT_FALSE(deadlines.empty());
  // Only the first run is looked at: the fake moves the clock 5 s, past this deadline, before
  // another could start.
  EXPECT_EQ(*deadlines.front(), *shorter.deadline());
}

TEST(DetectionTest, BoundThatPassesDuringARunEndsTheDetection) {
  // The first tool hangs until the 12 s bound passes: the run is stopped, no later tool
  // starts, and the answer is the next step's text.
  testing::FakeClock clock;
  testing::FakeProcessLauncher processes;
  processes.script("irecovery -q", testing::FakeRun{.hangsUntilStopped = true});
  const ToolRunner tools(processes, realFileSystem(), "/bin-of-tools");
  const WatchDetector detector(tools.runOperation(), clock);
  // detectDevice() blocks this thread until the query ends, so the clock has to be moved from
  // another. Waiting for the start first makes the bound pass during the run and not before it.
  std::thread timer([&] {
    EXPECT_TRUE(processes.waitForStarts(1));  // the query runs (the bound passes regardless)
    clock.advance(kDetectionBound);
  });
  const Result<Device> d = detector.detectDevice(Context::background());
  timer.join();
  // The stopped query counts as failed, which leads to the USB listing; that run cannot start and
  // so gives the no-watch text.
  EXPECT_EQ(d.error().text(), kNoWatch);
  ASSERT_EQ(processes.starts().size(), 1u) << "no tool may start after the bound";
  EXPECT_EQ(processes.starts()[0].program, "irecovery");
}

TEST(DetectionTest, DfuRecordFromARealLayout) {
  FakeTools tools;
  tools.answers["irecovery -q"] = ok(kDfuQuery);
  const Result<Device> d = detectWatch(Context::background(), tools.operation());
  ASSERT_TRUE(d.ok());
  // The last two values are `ready` and `normalUSB`; the false one does not appear in the JSON
  // below.
  EXPECT_EQ(d.value(),
            (Device{"Watch6,1", "n157sap", "DFU", "0x001a2c3d4e5f602e", kDfuQuery, true, false}));
  EXPECT_EQ(
      json::encode(d.value()),
      "{\"productType\":\"Watch6,1\",\"model\":\"n157sap\",\"mode\":\"DFU\","
      "\"ecid\":\"0x001a2c3d4e5f602e\",\"raw\":" +
          [] {
            std::string s;
            json::appendQuoted(s, kDfuQuery);
            return s;
          }() +
          ",\"ready\":true}\n");
}

TEST(DetectionTest, KisConfirmation) {
  struct Case {
    std::string name;
    std::optional<ToolOutput> answer;  // nullopt: the mode query fails
    std::string mode;
    bool ready;
  };
  // Blanks and line ends around the answer are trimmed, but the rest must match whole, and a run
  // that reports an error confirms nothing even with the right text.
  const Case cases[] = {
      {"confirmed", ok("DFU Mode via Debug USB (KIS)\n"), "KIS/DFU", true},
      {"confirmed with CRLF and blanks", ok("  DFU Mode via Debug USB (KIS)\r\n"), "KIS/DFU", true},
      {"other answer", ok("Recovery Mode via Debug USB (KIS)\n"), "KIS: режим DFU не подтверждён",
       false},
      {"answer with exit 1", ToolOutput{"DFU Mode via Debug USB (KIS)\n", Error("exit status 1")},
       "KIS: режим DFU не подтверждён", false},
      {"query failed", std::nullopt, "KIS: режим DFU не подтверждён", false},
  };
  for (const Case& c : cases) {
    FakeTools tools;
    tools.answers["irecovery -q"] = ok(queryWith("DFU via Debug USB (KIS)", "0x00123a4b5c6d7e2e"));
    // Without an entry FakeTools answers with an error, which makes the failed query.
    if (c.answer) tools.answers["irecovery -i 0x00123a4b5c6d7e2e -m"] = *c.answer;
    const Result<Device> d = detectWatch(Context::background(), tools.operation());
    ASSERT_TRUE(d.ok()) << c.name;
    EXPECT_EQ(d->mode, c.mode) << c.name;
    EXPECT_EQ(d->ready, c.ready) << c.name;
    EXPECT_EQ(d->ecid, "0x00123a4b5c6d7e2e") << c.name;
    EXPECT_EQ(tools.calls.size(), 2u) << c.name;
  }
}

TEST(DetectionTest, ChipThatTheToolsDoNotKnowIsNamedWithTheWayToUpdateThem) {
  const std::string unknown =
      "CPID: 0x8310\nCPRV: 0x10\nBDID: 0x22\nECID: 0x001a2c3d4e5f602e\nMODE: DFU\n";
  const std::string advice = deviceToolsUpdateAdvice();
  // The third row has "%s" as the chip: the advice is filled in before it, so the chip's text
  // cannot take the advice's place. The fourth has a chip but also a product, and the product
  // decides.
  const struct {
    std::string query;
    std::string error;
  } cases[] = {
      {unknown,
       "найдено устройство Apple (чип 0x8310, плата 0x22), которого установленные инструменты "
       "не знают: " +
           advice},
      {"CPID: 0x8310\r\nMODE: Recovery\r\n",
       "найдено устройство Apple (чип 0x8310), которого установленные инструменты не знают: " +
           advice},
      // The chip's text as the tool wrote it, even one that looks like a placeholder.
      {"CPID: %s\nBDID: %d\n",
       "найдено устройство Apple (чип %s, плата %d), которого установленные инструменты не "
       "знают: " +
           advice},
      // A product the tools name, or no chip at all, is no watch.
      {unknown + "PRODUCT: iPhone14,2\n", kNotAWatch},
      {"BDID: 0x22\nMODE: DFU\n", kNotAWatch},
  };
  for (const auto& c : cases) {
    FakeTools tools;
    tools.answers["irecovery -q"] = ok(c.query);
    const Result<Device> d = detectWatch(Context::background(), tools.operation());
    ASSERT_FALSE(d.ok()) << c.query;
    EXPECT_EQ(d.error().text(), c.error) << c.query;
    EXPECT_EQ(tools.calls.size(), 1u) << "the normal-mode path is not tried";
  }
}

TEST(DetectionTest, RecoveryQueryThatIsNoWatch) {
  // "Watc" misses the "Watch" prefix by one letter. The empty output comes from a run that
  // succeeded, so it is still an answer and no reason to try the USB listing.
  for (const std::string& query :
       {queryWith("DFU", "0x1", "iPhone14,2"), std::string("MODE: DFU\n"),
        queryWith("DFU", "0x1", "Watc"), std::string("")}) {
    FakeTools tools;
    tools.answers["irecovery -q"] = ok(query);
    const Result<Device> d = detectWatch(Context::background(), tools.operation());
    ASSERT_FALSE(d.ok()) << query;
    EXPECT_EQ(d.error().text(), kNotAWatch) << query;
    EXPECT_EQ(tools.calls.size(), 1u) << "the normal-mode path is not tried";
  }
}

struct NormalCase {
  std::string name;
  std::optional<ToolOutput> listing;  // nullopt: idevice_id fails
  std::optional<ToolOutput> info;     // nullopt: ideviceinfo fails
  std::string error;                  // "" for success
  std::string mode;
  std::string model;
  std::string ecid;
};

TEST(DetectionTest, NormalModePath) {
  const std::string udidLine = std::string(kUdid) + "\n";
  // The UDID pattern takes both layouts and letters of either case. "ERROR: x" is reported as
  // several devices because it has two words, while "garbage", a single word, reaches the pattern
  // and fails there. Missing optional keys are no error: without a version the build is left out
  // as well, and without HardwareModel the product type takes its place.
  const NormalCase cases[] = {
      {"one watch", ok(udidLine), ok(kWatchInfo), "", "Обычный режим · watchOS 10.6 (21U580)",
       "N157sAP", "0x1a2c3d4e5f602e"},
      {"old-style UDID", ok("3F9C2A0D7E61B4C58A2F90D1E7B36C4A5D08E2F1\n"), ok(kWatchInfo), "",
       "Обычный режим · watchOS 10.6 (21U580)", "N157sAP", "0x1a2c3d4e5f602e"},
      {"no version", ok(udidLine), ok("ProductType: Watch6,1\nBuildVersion: 21U580\n"), "",
       "Обычный режим", "Watch6,1", ""},
      {"no build", ok(udidLine), ok("ProductType: Watch6,1\nProductVersion: 10.6\n"), "",
       "Обычный режим · watchOS 10.6", "Watch6,1", ""},
      {"chip id 255", ok(udidLine), ok("ProductType: Watch7,1\nUniqueChipID: 255\n"), "",
       "Обычный режим", "Watch7,1", "0xff"},
      {"chip id 0", ok(udidLine), ok("ProductType: Watch7,1\nUniqueChipID: 0\n"), "",
       "Обычный режим", "Watch7,1", ""},
      {"chip id in hex", ok(udidLine), ok("ProductType: Watch7,1\nUniqueChipID: 0xff\n"), "",
       "Обычный режим", "Watch7,1", ""},
      {"CRLF lines", ok(std::string(kUdid) + "\r\n"),
       ok("ProductType: Watch7,1\r\nProductVersion: 11.2\r\nUniqueChipID: 255\r\n"), "",
       "Обычный режим · watchOS 11.2", "Watch7,1", "0xff"},
      {"no device", ok(""), std::nullopt, kNoWatch, "", "", ""},
      {"listing failed", std::nullopt, std::nullopt, kNoWatch, "", "", ""},
      {"two lines", ok(udidLine + "3f9c2a0d7e61b4c58a2f90d1e7b36c4a5d08e2f1\n"), std::nullopt,
       kSeveralDevices, "", "", ""},
      {"two on one line", ok(std::string(kUdid) + " " + kUdid + "\n"), std::nullopt,
       kSeveralDevices, "", "", ""},
      {"a word that is no UDID", ok("ERROR: x\n"), std::nullopt, kSeveralDevices, "", "", ""},
      {"one word that is no UDID", ok("garbage\n"), std::nullopt, kUsbListUnreadable, "", "", ""},
      {"info failed", ok(udidLine), std::nullopt, kUsbInfoUnreadable, "", "", ""},
      {"blank before the colon", ok(udidLine), ok("ProductType : Watch6,1\n"), kUsbNotAWatch, "",
       "", ""},
      {"indented key", ok(udidLine), ok(" ProductType: Watch6,1\n"), kUsbNotAWatch, "", "", ""},
      {"an iPhone", ok(udidLine), ok("ProductType: iPhone14,2\n"), kUsbNotAWatch, "", "", ""},
      {"partial product type", ok(udidLine), ok("ProductType: Watch6,\n"), kUsbNotAWatch, "", "",
       ""},
  };
  for (const NormalCase& c : cases) {
    FakeTools tools;
    if (c.listing) tools.answers["idevice_id -l"] = *c.listing;
    if (c.info) {
      // The key needs the UDID alone, so the listing is cut at the first blank or line end. A row
      // with `info` must therefore have a `listing` too.
      std::string udid = c.listing->output.substr(0, c.listing->output.find_first_of(" \r\n"));
      tools.answers["ideviceinfo -u " + udid + " -s"] = *c.info;
    }
    // "irecovery -q" has no answer in any case here, so each starts with a failed query and takes
    // the USB path.
    const Result<Device> d = detectWatch(Context::background(), tools.operation());
    if (!c.error.empty()) {
      ASSERT_FALSE(d.ok()) << c.name;
      EXPECT_EQ(d.error().text(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(d.ok()) << c.name << ": " << d.error().text();
    EXPECT_EQ(d->mode, c.mode) << c.name;
    EXPECT_EQ(d->model, c.model) << c.name;
    EXPECT_EQ(d->ecid, c.ecid) << c.name;
    EXPECT_TRUE(d->normalUSB) << c.name;
    // A watch in normal mode is found but not ready, even with a valid ECID.
    EXPECT_FALSE(d->ready) << c.name;
    EXPECT_EQ(d->raw, "") << c.name;
    EXPECT_EQ(tools.calls.front(), "irecovery -q") << c.name;
  }
}

// PartialMatch() accepts a match anywhere in the text, so the anchors must refuse an extra
// character at either end; a trailing line feed counts as one too.
TEST(DetectionTest, PatternsAreCompiledAndAnchored) {
  EXPECT_TRUE(RE2::PartialMatch("00008301-001a2c3d4e5f602e", udidPattern()));
  EXPECT_FALSE(RE2::PartialMatch("00008301-001a2c3d4e5f602e0", udidPattern()));
  EXPECT_FALSE(RE2::PartialMatch("x00008301-001a2c3d4e5f602e", udidPattern()));
  EXPECT_TRUE(RE2::PartialMatch("Watch10,20", watchProductTypePattern()));
  EXPECT_FALSE(RE2::PartialMatch("watch6,1", watchProductTypePattern()));
  EXPECT_FALSE(RE2::PartialMatch("Watch6,1\n", watchProductTypePattern()));
}

}  // namespace
}  // namespace orrelin
