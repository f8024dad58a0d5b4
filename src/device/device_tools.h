// The device tools the service drives, by their bare names: the file in the bin folder adds
// the platform's executable suffix (toolPath). scripts/link-device-tools keeps its own copy
// of this list, and the end-to-end harness installs exactly these.
#ifndef ORRELIN_DEVICE_DEVICE_TOOLS_H_
#define ORRELIN_DEVICE_DEVICE_TOOLS_H_

#include <array>
#include <string_view>

namespace orrelin {

inline constexpr std::string_view kIrecovery = "irecovery";      // DFU/Recovery query, model names
inline constexpr std::string_view kIdeviceId = "idevice_id";     // the watches in normal mode
inline constexpr std::string_view kIdeviceinfo = "ideviceinfo";  // a normal-mode watch's details
inline constexpr std::string_view kIdevicerestore = "idevicerestore";  // IPSW check, restore

inline constexpr std::array<std::string_view, 4> kDeviceTools = {kIrecovery, kIdeviceId,
                                                                 kIdeviceinfo, kIdevicerestore};

}  // namespace orrelin

#endif  // ORRELIN_DEVICE_DEVICE_TOOLS_H_
