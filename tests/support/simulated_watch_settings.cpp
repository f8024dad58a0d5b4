/*
 * Turns watch settings into key=value lines and back, and maps each mode to its USB product id.
 * Writer and reader each spell out the keys, so a new field must be added to both: the reader
 * skips a key it does not know without an error. Values are written without escaping, so they must
 * not contain a newline.
 */
#include "support/simulated_watch_settings.h"

#include <charconv>
#include <sstream>

namespace orrelin::testing {
namespace {

std::string hex(std::uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

// Reads hex after a 0x prefix and decimal otherwise, so "0x10" and "16" give the same number.
template <class Number>
bool parseNumber(std::string_view text, Number& out) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  // from_chars stops at the first character that does not fit, so "12ab" yields 12 with no error;
  // comparing end with the end of the text is what refuses it. A number too large for the type is
  // reported in ec.
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::uint16_t productIdOf(std::string_view mode) {
  if (mode == kModeDfu) return 0x1227;
  if (mode == kModeRecovery) return 0x1281;
  if (mode == kModeWtf) return 0x1222;
  if (mode == kModePortDfu) return 0xf014;
  if (mode == kModeKis) return 0x1881;
  return 0;
}

std::string formatWatchSettings(const WatchSettings& s) {
  std::string out = "mode=" + s.mode + "\ncpid=" + hex(s.cpid) + "\nbdid=" + hex(s.bdid) +
                    "\necid=" + hex(s.ecid) + "\ncprv=" + hex(s.cprv) + "\nnonce=" + s.apNonce +
                    "\nsep-nonce=" + s.sepNonce + "\nsrtg=" + s.secureRomTag +
                    "\nsrnm=" + s.serialNumber + "\nlog=" + s.callLog + "\n";
  for (const auto& [name, value] : s.ibootEnvironment) out += "env." + name + "=" + value + "\n";
  return out;
}

std::optional<WatchSettings> parseWatchSettings(std::string_view text) {
  WatchSettings s;
  // The environment then holds just what the text names, whereas other fields missing from the
  // text keep their defaults.
  s.ibootEnvironment.clear();
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline has end at npos: substr took all the rest, and everything is
    // removed here, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Only the first '=' splits, so "env.a=b=c" sets the variable a to "b=c".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string value(line.substr(eq + 1));
    bool ok = true;
    if (key == "mode") {
      s.mode = value;
    } else if (key == "cpid") {
      ok = parseNumber(value, s.cpid);
    } else if (key == "bdid") {
      ok = parseNumber(value, s.bdid);
    } else if (key == "ecid") {
      ok = parseNumber(value, s.ecid);
    } else if (key == "cprv") {
      ok = parseNumber(value, s.cprv);
    } else if (key == "nonce") {
      s.apNonce = value;
    } else if (key == "sep-nonce") {
      s.sepNonce = value;
    } else if (key == "srtg") {
      s.secureRomTag = value;
    } else if (key == "srnm") {
      s.serialNumber = value;
    } else if (key == "log") {
      s.callLog = value;
    } else if (key.starts_with("env.")) {
      s.ibootEnvironment[std::string(key.substr(4))] = value;
    }
    if (!ok) return std::nullopt;
  }
  return s;
}

}  // namespace orrelin::testing
