// Watch detection: the recovery-mode query first, then the normal-mode USB listing.
// Detection keeps no state; every step names tools by bare name and runs them through the
// run operation it is given, so it works the same over the real tools and in tests.
//
// Thread-safety: everything here may run on any number of threads at once.
#ifndef ORRELIN_DEVICE_DETECTION_H_
#define ORRELIN_DEVICE_DETECTION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "base/context.h"
#include "base/env/clock.h"
#include "base/error.h"
#include "device/device.h"
#include "device/tool_runner.h"
#include "device/usb_bus.h"

namespace orrelin {

inline constexpr const char* kNotAWatch =
    "найдено устройство, но оно не определяется как Apple Watch";
// The recovery query names a chip (and board) but no model: a device newer than the installed
// tools. The first %s: the chip and board as the tools print them; the second: how to update
// the tools on this platform.
inline constexpr const char* kUnknownToTheTools =
    "найдено устройство Apple (%s), которого установленные инструменты не знают: %s";
inline constexpr const char* kNoWatch =
    "часы не обнаружены; проверьте адаптер, драйвер Apple и подключение";
inline constexpr const char* kSeveralDevices =
    "для проверки оставьте подключённым одно устройство Apple";
inline constexpr const char* kUsbListUnreadable =
    "не удалось прочитать список устройств Apple по USB";
inline constexpr const char* kUsbInfoUnreadable =
    "не удалось прочитать сведения об устройстве Apple по USB";
inline constexpr const char* kUsbNotAWatch =
    "найдено USB-устройство, но оно не определяется как Apple Watch";

inline constexpr const char* kModeKisReported = "DFU via Debug USB (KIS)";
inline constexpr const char* kModeKisUnconfirmed = "KIS: режим DFU не подтверждён";
inline constexpr const char* kKisConfirmation = "DFU Mode via Debug USB (KIS)";
inline constexpr const char* kModeKisConfirmed = "KIS/DFU";
inline constexpr const char* kModeNormal = "Обычный режим";

// The one bound for a whole detection, all tool runs together.
inline constexpr SteadyClock::duration kDetectionBound = std::chrono::seconds(12);

// Detects the watch through the device tools.
class WatchDetector {
 public:
  // `clock` and `bus` must outlive the detector; `run` runs the tools. With a `bus`, each
  // detection first reads it and leaves out the tool runs that could find nothing there
  // (usb_look.h); without one, or when it cannot be read, every tool runs.
  WatchDetector(RunOperation run, const Clock& clock, const UsbBus* bus = nullptr)
      : run_(std::move(run)), clock_(clock), bus_(bus) {}

  // Detects the attached watch within kDetectionBound (measured on `clock`), ending early
  // when `context` ends. The error texts are meant for the user.
  Result<Device> detectDevice(const Context& context) const;

 private:
  const RunOperation run_;
  const Clock& clock_;
  const UsbBus* const bus_;
};

// Both compiled once, on first use.
const RE2& udidPattern();
const RE2& watchProductTypePattern();

Result<Device> detectWatch(const Context& context, const RunOperation& run);
std::optional<Device> parseDevice(std::string_view queryOutput);
// The error text for a recovery query that describes no watch: kUnknownToTheTools filled in
// when it names a chip ("CPID") but no product, else kNotAWatch.
std::string notAWatchText(std::string_view queryOutput);
Result<Device> detectNormalUSBWatch(const Context& context, const RunOperation& run);
Result<Device> parseNormalUSBWatch(std::string_view infoOutput);

// An unsigned 64-bit number with a base prefix ("0x", "0b", "0o" or a leading "0") and
// underscores between digits; no sign.
std::optional<std::uint64_t> parseUnsignedAnyBase(std::string_view text);

}  // namespace orrelin

#endif  // ORRELIN_DEVICE_DETECTION_H_
