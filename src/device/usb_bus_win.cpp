// The USB bus on Windows: the configuration manager's list of the USB devices present now.
// Their instance ids read "USB\VID_05AC&PID_1227\<serial>" (a composite device's interfaces
// add "&MI_nn"); the vendor and product ids are taken from that text.
#include <windows.h>
// (after windows.h)
#include <cfgmgr32.h>

#include <cwctype>
#include <optional>
#include <string>

#include "device/usb_bus.h"

namespace orrelin {
namespace {

// The list may grow between asking its size and fetching it; a few more tries then.
constexpr int kListAttempts = 5;

Error configManagerError(const char* call, CONFIGRET code) {
  return Error(std::string("USB bus: ") + call + ": configuration manager error " +
               std::to_string(code));
}

// The four hex digits after `tag` ("VID_", "PID_") in an upper-cased instance id.
std::optional<std::uint16_t> idAfter(const std::wstring& id, const wchar_t* tag) {
  const std::size_t at = id.find(tag);
  if (at == std::wstring::npos || at + 8 > id.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at + 4; i < at + 8; ++i) {
    const wchar_t c = id[i];
    unsigned digit = 0;
    if (c >= L'0' && c <= L'9') {
      digit = static_cast<unsigned>(c - L'0');
    } else if (c >= L'A' && c <= L'F') {
      digit = static_cast<unsigned>(c - L'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return static_cast<std::uint16_t>(value);
}

class ConfigManagerUsbBus final : public UsbBus {
 public:
  Result<std::vector<UsbDevice>> devices() const override {
    const ULONG flags = CM_GETIDLIST_FILTER_ENUMERATOR | CM_GETIDLIST_FILTER_PRESENT;
    for (int attempt = 0; attempt < kListAttempts; ++attempt) {
      ULONG size = 0;
      CONFIGRET code = CM_Get_Device_ID_List_SizeW(&size, L"USB", flags);
      if (code != CR_SUCCESS) return configManagerError("CM_Get_Device_ID_List_Size", code);
      std::wstring list(size + 1, L'\0');
      code = CM_Get_Device_ID_ListW(L"USB", list.data(), size + 1, flags);
      if (code == CR_BUFFER_SMALL) continue;
      if (code != CR_SUCCESS) return configManagerError("CM_Get_Device_ID_List", code);
      std::vector<UsbDevice> found;
      // A list of texts, each ended by a NUL, the whole ended by one more.
      for (std::size_t start = 0; start < list.size() && list[start] != L'\0';) {
        const std::size_t end = list.find(L'\0', start);
        std::wstring id = list.substr(start, end - start);
        for (wchar_t& c : id) c = static_cast<wchar_t>(std::towupper(c));
        const std::optional<std::uint16_t> vendor = idAfter(id, L"VID_");
        const std::optional<std::uint16_t> product = idAfter(id, L"PID_");
        if (vendor && product) found.push_back(UsbDevice{*vendor, *product});
        if (end == std::wstring::npos) break;
        start = end + 1;
      }
      return found;
    }
    return configManagerError("CM_Get_Device_ID_List", CR_BUFFER_SMALL);
  }
};

}  // namespace

std::unique_ptr<UsbBus> makeUsbBus(const std::filesystem::path& sysfsRoot) {
  if (!sysfsRoot.empty()) return makeSysfsUsbBus(sysfsRoot);
  return std::make_unique<ConfigManagerUsbBus>();
}

}  // namespace orrelin
