// What the simulated watch (tests/support/simulated_watch/) presents, as a test chooses it:
// the mode, the chip and board, the ECID, the nonces and the iBoot environment. Written to a
// file by the test (support/simulated_watch.h) and read by the library in each tool process,
// so a test can change the watch between two tool runs without restarting anything.
//
// The file is plain text, one "key=value" per line ("env.NAME=value" for each variable of
// the iBoot environment); unknown keys are ignored.
#ifndef ORRELIN_TESTS_SUPPORT_SIMULATED_WATCH_SETTINGS_H_
#define ORRELIN_TESTS_SUPPORT_SIMULATED_WATCH_SETTINGS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orrelin::testing {

// The environment variable that names the settings file for the library; without it, or
// with a file that cannot be read, the library shows an empty bus.
inline constexpr const char* kSimulatedWatchVariable = "ORRELIN_SIMULATED_WATCH";

// The modes, as irecovery names them ("KIS": DFU through the debug USB).
inline constexpr std::string_view kModeDfu = "DFU";
inline constexpr std::string_view kModeRecovery = "Recovery";
inline constexpr std::string_view kModeWtf = "WTF";
inline constexpr std::string_view kModePortDfu = "Port DFU";
inline constexpr std::string_view kModeKis = "KIS";

struct WatchSettings {
  std::string mode = std::string(kModeDfu);
  std::uint32_t cpid = 0x8301;  // Watch6,1 (n157sap)
  std::uint32_t bdid = 0x08;
  std::uint64_t ecid = 0x001a2c3d4e5f602eULL;
  std::uint32_t cprv = 0x10;
  std::string apNonce = "9f2c61d08e4b7a35c1e0f7d2a6b38e594d0c7a1f2e6b8d3c5a9f0e1b7c4d2a68";
  std::string sepNonce = "3b7e9a0c5d1f2e8a6c4b0d9f7e3a1c5b8d2f6e0a";
  std::string secureRomTag = "iBoot-4479.0.0.100.4";    // SRTG, shown outside Recovery
  std::string serialNumber = "FHLZ2KQ1N7";              // SRNM, shown in Recovery
  std::map<std::string, std::string> ibootEnvironment;  // getenv's answers in Recovery
  std::string callLog;  // the file each library call is logged to; empty: none

  friend bool operator==(const WatchSettings&, const WatchSettings&) = default;
};

// The USB product id of a mode (0 for a mode that is none of the above).
std::uint16_t productIdOf(std::string_view mode);

std::string formatWatchSettings(const WatchSettings& settings);
// nullopt when a known key holds a value that is not of its form.
std::optional<WatchSettings> parseWatchSettings(std::string_view text);

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_SIMULATED_WATCH_SETTINGS_H_
