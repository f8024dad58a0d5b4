/*
 * Tests that a watch detection reads the USB bus once and then runs just the tools that the
 * devices found there could answer. FakeUsbBus supplies the bus contents and FakeTools answers and
 * records the tool runs, so a case compares the exact runs as well as the result.
 * skipRunsTheBusRulesOut is also tested by itself, with a device list passed in directly. The
 * detector and the filtered operation refer back to the fakes, which have to outlive them.
 */
#include "device/usb_look.h"

#include <gtest/gtest.h>

#include <map>

#include "base/env/clock.h"
#include "device/detection.h"

namespace orrelin {
namespace {

const char kDfuQuery[] = "ECID: 0x001a2c3d4e5f602e\nMODE: DFU\nPRODUCT: Watch6,1\nMODEL: n157sap\n";
const char kKisQuery[] =
    "ECID: 0x00123a4b5c6d7e2e\nMODE: DFU via Debug USB (KIS)\nPRODUCT: Watch7,1\nMODEL: n207sap\n";
// Names the same chip as kDfuQuery: the part after the dash is its ECID 0x001a2c3d4e5f602e, and
// UniqueChipID 7366991213977646 in kWatchInfo is that number in decimal.
const char kUdid[] = "00008301-001A2C3D4E5F602E";
const char kWatchInfo[] =
    "HardwareModel: N157sAP\nProductType: Watch6,1\nProductVersion: 10.6\n"
    "BuildVersion: 21U580\nUniqueChipID: 7366991213977646\n";

// Shows what the test set: the devices, or a failure to read the bus. Counts its reads.
class FakeUsbBus final : public UsbBus {
 public:
  Result<std::vector<UsbDevice>> shows = std::vector<UsbDevice>();
  mutable int reads = 0;
  Result<std::vector<UsbDevice>> devices() const override {
    ++reads;
    return shows;
  }
};

// Tool runs answered from a table keyed by "tool arg..."; others fail as a tool with nothing
// attached. Records every run that reached it.
struct FakeTools {
  std::map<std::string, std::string> answers;
  std::vector<std::string> calls;
  RunOperation operation() {
    // Captures this, so the FakeTools must stay where it is for as long as the operation is in
    // use.
    return [this](const Context&, std::string_view tool, const std::vector<std::string>& args) {
      std::string key(tool);
      for (const auto& a : args) key += " " + a;
      // Recorded before the lookup, so a run without an answer counts too. irecovery with {"-q"}
      // is recorded as "irecovery -q".
      calls.push_back(key);
      const auto it = answers.find(key);
      if (it == answers.end()) return ToolOutput{"", Error("exit status 255")};
      return ToolOutput{it->second, Error::none()};
    };
  }
};

constexpr UsbDevice kDfu{0x05ac, 0x1227};
constexpr UsbDevice kNormal{0x05ac, 0x12a8};  // a watch or phone running its system
constexpr UsbDevice kKeyboard{0x05ac, 0x024f};
constexpr UsbDevice kRootHub{0x1d6b, 0x0002};

struct BusCase {
  std::string name;
  Result<std::vector<UsbDevice>> bus;
  std::map<std::string, std::string> answers;
  std::vector<std::string> runs;  // the tool runs detection makes, in order
  std::string outcome;            // the device's mode, or the error's text
};

// With only kNormal attached irecovery is skipped, idevice_id returns kUdid, and that goes into
// the ideviceinfo call. A keyboard has the same vendor id as the watch, so the listing still runs,
// though it finds nothing. A bus that cannot be read rules nothing out: irecovery and idevice_id
// are both tried, unlike on an empty bus, where neither is.
TEST(UsbLookTest, DetectionRunsOnlyTheToolsTheBusLeaves) {
  const std::string query = "irecovery -q";
  const std::string listing = "idevice_id -l";
  const std::string info = std::string("ideviceinfo -u ") + kUdid + " -s";
  const std::map<std::string, std::string> normalWatch = {{listing, kUdid}, {info, kWatchInfo}};
  const BusCase cases[] = {
      {"nothing on the bus", std::vector<UsbDevice>{}, {}, {}, kNoWatch},
      {"other makers' devices only",
       std::vector<UsbDevice>{kRootHub, {0x046d, 0xc52b}},
       {},
       {},
       kNoWatch},
      {"another maker's device with DFU's product id",
       std::vector<UsbDevice>{{0x1234, 0x1227}},
       {},
       {},
       kNoWatch},
      {"a watch in DFU",
       std::vector<UsbDevice>{kRootHub, kDfu},
       {{query, kDfuQuery}},
       {query},
       "DFU"},
      {"a DFU device that irecovery does not answer",
       std::vector<UsbDevice>{kDfu},
       {},
       {query, listing},
       kNoWatch},
      {"a watch in KIS, confirmed",
       std::vector<UsbDevice>{{0x05ac, 0x1881}},
       {{query, kKisQuery}, {"irecovery -i 0x00123a4b5c6d7e2e -m", "DFU Mode via Debug USB (KIS)"}},
       {query, "irecovery -i 0x00123a4b5c6d7e2e -m"},
       kModeKisConfirmed},
      {"only a device in normal mode",
       std::vector<UsbDevice>{kRootHub, kNormal},
       normalWatch,
       {listing, info},
       "Обычный режим · watchOS 10.6 (21U580)"},
      {"an Apple keyboard only", std::vector<UsbDevice>{kKeyboard}, {}, {listing}, kNoWatch},
      {"the bus cannot be read", Error("USB bus /sys: no sysfs"), {}, {query, listing}, kNoWatch},
      {"the bus cannot be read, a watch in normal mode",
       Error("USB bus /sys: no sysfs"),
       normalWatch,
       {query, listing, info},
       "Обычный режим · watchOS 10.6 (21U580)"},
  };
  for (const BusCase& c : cases) {
    // Fresh fakes for each case, so that runs and reads count from zero.
    FakeUsbBus bus;
    bus.shows = c.bus;
    FakeTools tools;
    tools.answers = c.answers;
    const WatchDetector detector(tools.operation(), realClock(), &bus);
    const Result<Device> found = detector.detectDevice(Context::background());
    EXPECT_EQ(tools.calls, c.runs) << c.name;
    EXPECT_EQ(found.ok() ? found->mode : found.error().text(), c.outcome) << c.name;
    // One read serves the whole detection, even when three tools run or the read itself fails.
    EXPECT_EQ(bus.reads, 1) << c.name;
  }
}

TEST(UsbLookTest, EveryModeThatIrecoveryOpensLetsItRun) {
  for (const std::uint16_t product :
       {0x1222, 0x1227, 0x1280, 0x1281, 0x1282, 0x1283, 0xf014, 0x1881}) {
    EXPECT_TRUE(inRecoveryClassMode({kAppleVendorId, product})) << std::hex << product;
    FakeTools tools;
    const RunOperation run =
        skipRunsTheBusRulesOut(tools.operation(), std::vector<UsbDevice>{{0x05ac, product}});
    // FakeTools has no answer here, so this error comes even from a run that got through. The
    // recorded call below is what tells it from a run left out.
    EXPECT_TRUE(run(Context::background(), "irecovery", {"-q"}).error) << std::hex << product;
    EXPECT_EQ(tools.calls, std::vector<std::string>{"irecovery -q"}) << std::hex << product;
  }
  // Ids next to accepted ones are included: 0x1228 follows 0x1227, 0x1284 follows 0x1283 and
  // 0xf015 follows 0xf014.
  for (const std::uint16_t product : {0x1220, 0x1228, 0x1284, 0x12a8, 0x8600, 0xf015}) {
    EXPECT_FALSE(inRecoveryClassMode({kAppleVendorId, product})) << std::hex << product;
  }
  EXPECT_FALSE(inRecoveryClassMode({0x05ad, 0x1227}));
}

TEST(UsbLookTest, ARunLeftOutFailsAtOnceWithoutOutput) {
  FakeTools tools;
  const RunOperation run = skipRunsTheBusRulesOut(tools.operation(), std::vector<UsbDevice>{});
  for (const char* tool : {"irecovery", "idevice_id", "ideviceinfo"}) {
    const ToolOutput out = run(Context::background(), tool, {"-x"});
    EXPECT_EQ(out.output, "") << tool;
    EXPECT_EQ(out.error, Error(ErrorKind::kNotFound, kNotOnTheBus)) << tool;
  }
  // Tools the bus says nothing about always run.
  tools.answers["idevicerestore --ipsw-info x.ipsw"] = "Supported Product Types: Watch6,1\n";
  EXPECT_FALSE(run(Context::background(), "idevicerestore", {"--ipsw-info", "x.ipsw"}).error);
  // The list would also hold the three runs above had they reached FakeTools.
  EXPECT_EQ(tools.calls, std::vector<std::string>{"idevicerestore --ipsw-info x.ipsw"});
}

TEST(UsbLookTest, TheBusIsReadAfreshForEveryDetection) {
  FakeUsbBus bus;
  FakeTools tools;
  tools.answers["irecovery -q"] = kDfuQuery;
  const WatchDetector detector(tools.operation(), realClock(), &bus);
  // The answer for irecovery is in the table already; the empty bus alone keeps it from being
  // asked.
  EXPECT_EQ(detector.detectDevice(Context::background()).error().text(), kNoWatch);
  bus.shows = std::vector<UsbDevice>{kDfu};
  const Result<Device> found = detector.detectDevice(Context::background());
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_TRUE(found->ready);
  EXPECT_EQ(bus.reads, 2);
}

}  // namespace
}  // namespace orrelin
