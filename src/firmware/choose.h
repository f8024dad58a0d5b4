// Choosing an IPSW file that is already on disk.
#ifndef ORRELIN_FIRMWARE_CHOOSE_H_
#define ORRELIN_FIRMWARE_CHOOSE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace orrelin {

inline constexpr std::size_t kChooseBodyLimit = 4096;
inline constexpr const char* kNotAnIpsw = "выберите полный файл .ipsw";
inline constexpr const char* kIpswNotFound = "файл IPSW не найден";

// Removes surrounding white space, then every leading and trailing double quote. Nothing
// else changes: blanks inside the quotes stay, the path is neither made absolute nor cleaned.
std::string normalizeChosenPath(std::string_view path);

// True when the extension (from the last "." after the last "\" or "/") is ".ipsw" in any
// letter case.
bool hasIpswExtension(std::string_view path);

}  // namespace orrelin

#endif  // ORRELIN_FIRMWARE_CHOOSE_H_
