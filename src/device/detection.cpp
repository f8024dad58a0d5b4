/*
 * Finds one attached Apple Watch by running command-line tools and reading their text output.
 * detectWatch() makes the recovery query first; only when that run fails does it go on to the
 * normal-mode USB listing, which must name exactly one device. The text is split into key and
 * value tables, from which a Device is filled or an error text for the user is chosen.
 * WatchDetector puts one time limit around all this and, given a bus, a filter on the tool runs.
 * Nothing is kept from one detection to the next.
 */
#include "device/detection.h"

#include <charconv>
#include <map>
#include <vector>

#include "base/text.h"
#include "device/device_tools.h"
#include "device/tool_update_advice.h"
#include "device/usb_look.h"

namespace orrelin {
namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string lookup(const std::map<std::string, std::string>& table, const std::string& key) {
  const auto it = table.find(key);
  return it == table.end() ? std::string() : it->second;
}

// 99 is above each base in use, so the caller's `d >= base` check rejects other characters without
// a case of its own.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Underscores may only separate digits (a base prefix counts as a digit).
bool underscoresOk(std::string_view s) {
  // `saw` holds the kind of the last character: '^' at the start, '0' a digit or base prefix, '_'
  // an underscore, '!' anything else. So "0x_1a" passes, while "1__2" fails at the second
  // underscore and "12_" at the end.
  char saw = '^';
  std::size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (s[1] == 'b' || s[1] == 'B' || s[1] == 'o' || s[1] == 'O' || s[1] == 'x' || s[1] == 'X')) {
    i = 2;
    saw = '0';
    hex = s[1] == 'x' || s[1] == 'X';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && digitValue(c) >= 10 && digitValue(c) < 16)) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

const RE2& udidPattern() {
  static const RE2 pattern("(?i)^(?:[0-9a-f]{40}|[0-9a-f]{8}-[0-9a-f]{16})$");
  return pattern;
}

const RE2& watchProductTypePattern() {
  static const RE2 pattern("^Watch[0-9]+,[0-9]+$");
  return pattern;
}

std::optional<std::uint64_t> parseUnsignedAnyBase(std::string_view text) {
  if (text.empty() || !underscoresOk(text)) return std::nullopt;
  int base = 10;
  std::string_view digits = text;
  if (text.size() >= 2 && text[0] == '0') {
    switch (text[1]) {
      case 'x':
      case 'X':
        base = 16;
        digits.remove_prefix(2);
        break;
      case 'b':
      case 'B':
        base = 2;
        digits.remove_prefix(2);
        break;
      case 'o':
      case 'O':
        base = 8;
        digits.remove_prefix(2);
        break;
      default:
        // A leading zero without a letter means octal: "0755" is read as 755 in base 8, and "0789"
        // fails at the 8. A single "0" does not get here and is decimal zero.
        base = 8;
        digits.remove_prefix(1);
        break;
    }
    if (digits.empty()) return std::nullopt;  // a bare "0x", "0b" or "0o"
  }
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c == '_') continue;
    const int d = digitValue(c);
    if (d >= base) return std::nullopt;
    // Tested before multiplying, as unsigned arithmetic would wrap around unnoticed. For
    // 18446744073709551615 the value before the last digit equals the limit, 1844674407370955161,
    // and passes; a last digit of 6 lowers the limit by one and fails.
    if (value > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  return value;
}

namespace {

// The recovery query's lines as a table: keys trimmed and upper-cased, values trimmed; a later
// line replaces an earlier one of the same key.
std::map<std::string, std::string> queryTable(std::string_view queryOutput) {
  std::map<std::string, std::string> table;
  for (std::string_view line : splitLines(queryOutput)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    table[upper(trimSpace(line.substr(0, colon)))] = std::string(trimSpace(line.substr(colon + 1)));
  }
  return table;
}

}  // namespace

std::string notAWatchText(std::string_view queryOutput) {
  const std::map<std::string, std::string> table = queryTable(queryOutput);
  const std::string chip = lookup(table, "CPID");
  if (chip.empty() || !lookup(table, "PRODUCT").empty()) return kNotAWatch;
  // The tools name a model only from their own list of chips and boards.
  std::string named = "чип " + chip;
  const std::string board = lookup(table, "BDID");
  if (!board.empty()) named += ", плата " + board;
  // The advice first: the chip's text comes from the tool and may hold anything.
  std::string text = kUnknownToTheTools;
  // rfind() takes the second placeholder, which leaves the first one for formatMessage().
  text.replace(text.rfind("%s"), 2, deviceToolsUpdateAdvice());
  return formatMessage(text, named);
}

std::optional<Device> parseDevice(std::string_view queryOutput) {
  const std::map<std::string, std::string> table = queryTable(queryOutput);
  Device d;
  d.productType = lookup(table, "PRODUCT");
  if (!d.productType.starts_with("Watch")) return std::nullopt;
  d.mode = lookup(table, "MODE");
  d.ecid = lookup(table, "ECID");
  // The number only decides whether the ECID is usable; the text stays as the tool wrote it. Zero
  // or unreadable clears it, which also makes the device not ready.
  const std::optional<std::uint64_t> ecid = parseUnsignedAnyBase(d.ecid);
  if (!ecid || *ecid == 0) d.ecid.clear();
  d.ready = !d.ecid.empty() && (d.mode == "DFU" || d.mode == "Recovery" || d.mode == "Port DFU");
  // Neither KIS text is among the ready modes above; detectWatch() sets `ready` once a second
  // query confirms DFU.
  if (d.mode == kModeKisReported) d.mode = kModeKisUnconfirmed;
  d.model = lookup(table, "MODEL");
  d.raw = std::string(queryOutput);
  return d;
}

Result<Device> parseNormalUSBWatch(std::string_view infoOutput) {
  static const char* const kKeys[] = {"ProductType", "ProductVersion", "BuildVersion",
                                      "HardwareModel", "UniqueChipID"};
  std::map<std::string, std::string> table;
  for (std::string_view line : splitLines(infoOutput)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    for (const char* known : kKeys) {
      // The key is compared untrimmed, so an indented line such as " ProductType: Watch6,1" does
      // not count.
      if (key == known) table[known] = std::string(trimSpace(line.substr(colon + 1)));
    }
  }
  Device d;
  d.productType = lookup(table, "ProductType");
  if (!RE2::PartialMatch(d.productType, watchProductTypePattern())) return Error(kUsbNotAWatch);
  const std::string version = lookup(table, "ProductVersion");
  const std::string build = lookup(table, "BuildVersion");
  d.mode = kModeNormal;
  if (!version.empty()) {
    d.mode += " · watchOS " + version;
    if (!build.empty()) d.mode += " (" + build + ")";
  }
  d.model = lookup(table, "HardwareModel");
  if (d.model.empty()) d.model = d.productType;
  const std::string chip = lookup(table, "UniqueChipID");
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(chip.data(), chip.data() + chip.size(), value);
  // The whole value must be a decimal number other than zero: 255 gives "0xff", while "0xff" stops
  // at the x and leaves the ECID empty. The device is returned either way.
  if (ec == std::errc() && end == chip.data() + chip.size() && value != 0) {
    char hex[24];
    const auto written = std::to_chars(hex, hex + sizeof hex, value, 16);
    d.ecid = "0x" + std::string(hex, written.ptr);
  }
  d.normalUSB = true;
  return d;
}

Result<Device> detectNormalUSBWatch(const Context& context, const RunOperation& run) {
  const ToolOutput listing = run(context, kIdeviceId, {"-l"});
  const std::vector<std::string_view> words = splitWords(listing.output);
  if (listing.error || words.empty()) return Error(kNoWatch);
  // Words are counted, not lines, so two identifiers on one line are several devices too.
  if (words.size() > 1) return Error(kSeveralDevices);
  const std::string udid(words.front());
  // Checked before the word becomes an argument of the next run.
  if (!RE2::PartialMatch(udid, udidPattern())) return Error(kUsbListUnreadable);
  const ToolOutput info = run(context, kIdeviceinfo, {"-u", udid, "-s"});
  if (info.error) return Error(kUsbInfoUnreadable);
  return parseNormalUSBWatch(info.output);
}

Result<Device> detectWatch(const Context& context, const RunOperation& run) {
  const ToolOutput query = run(context, kIrecovery, {"-q"});
  // A query that ran but describes no watch ends in an error below and does not fall back to the
  // USB listing.
  if (query.error) return detectNormalUSBWatch(context, run);
  std::optional<Device> device = parseDevice(query.output);
  if (!device) return Error(notAWatchText(query.output));
  if (device->mode == kModeKisUnconfirmed && !device->ecid.empty()) {
    const ToolOutput mode = run(context, kIrecovery, {"-i", device->ecid, "-m"});
    // Both a run without error and the exact text are needed; otherwise the device is still
    // returned, but unconfirmed and not ready.
    if (!mode.error && trimSpace(mode.output) == kKisConfirmation) {
      device->mode = kModeKisConfirmed;
      device->ready = true;
    }
  }
  return *std::move(device);
}

}  // namespace orrelin

namespace orrelin {

Result<Device> WatchDetector::detectDevice(const Context& context) const {
  auto [bounded, release] = withTimeout(context, clock_, kDetectionBound);
  Result<Device> found = bus_ == nullptr
                             ? detectWatch(bounded, run_)
                             : detectWatch(bounded, skipRunsTheBusRulesOut(run_, bus_->devices()));
  // Must follow the detection, whose tool runs still use `bounded`.
  release.cancel();
  return found;
}

}  // namespace orrelin
