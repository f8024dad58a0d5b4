// The USB bus read from a folder in sysfs's layout (usb_bus.h). Each device of the bus is a
// folder (a link, in sysfs) under bus/usb/devices holding its ids as hexadecimal text; the
// interfaces of a device sit there too, without ids, and are passed over.
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "base/text.h"
#include "base/utf8_path.h"
#include "device/usb_bus.h"

namespace orrelin {
namespace {

Error busError(const std::filesystem::path& path, const std::string& what) {
  return Error("USB bus " + utf8Path(path) + ": " + what);
}

// The 16-bit number a file such as idVendor holds ("05ac\n"); nullopt when the file is
// not there (a device that went while the bus was read); an error when it is there but
// cannot be read or holds something else.
Result<std::optional<std::uint16_t>> readId(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    if (ec) return busError(file, ec.message());
    return std::optional<std::uint16_t>();
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  if (!in || !(text << in.rdbuf())) return busError(file, "cannot be read");
  const std::string content = text.str();
  const std::string_view digits = trimSpace(content);
  unsigned value = 0;
  const auto [end, failed] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (failed != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
      value > 0xffff) {
    return busError(file, "not a USB id: " + content);
  }
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(value));
}

class SysfsUsbBus final : public UsbBus {
 public:
  explicit SysfsUsbBus(std::filesystem::path root) : root_(std::move(root)) {}

  Result<std::vector<UsbDevice>> devices() const override {
    std::error_code ec;
    if (!std::filesystem::is_directory(root_ / "bus", ec)) return busError(root_, "no sysfs");
    if (!std::filesystem::exists(root_ / "bus" / "usb", ec)) {
      if (ec) return busError(root_ / "bus" / "usb", ec.message());
      return std::vector<UsbDevice>();  // a kernel without a USB bus
    }
    const std::filesystem::path dir = root_ / "bus" / "usb" / "devices";
    std::vector<UsbDevice> found;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return busError(dir, ec.message());
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      Result<std::optional<std::uint16_t>> vendor = readId(it->path() / "idVendor");
      if (!vendor.ok()) return vendor.error();
      if (!vendor.value()) continue;  // an interface, or a device that has gone
      Result<std::optional<std::uint16_t>> product = readId(it->path() / "idProduct");
      if (!product.ok()) return product.error();
      if (!product.value()) continue;
      found.push_back(UsbDevice{*vendor.value(), *product.value()});
    }
    if (ec) return busError(dir, ec.message());
    return found;
  }

 private:
  const std::filesystem::path root_;
};

}  // namespace

std::unique_ptr<UsbBus> makeSysfsUsbBus(std::filesystem::path root) {
  return std::make_unique<SysfsUsbBus>(std::move(root));
}

}  // namespace orrelin
