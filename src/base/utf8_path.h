// Paths as UTF-8 text. Texts in the service are UTF-8; a path's native form is UTF-8 bytes
// on POSIX and UTF-16 on Windows, and std::filesystem's narrow-string conversions use the
// system's code page there. These two convert explicitly, the same on every platform.
#ifndef ORRELIN_BASE_UTF8_PATH_H_
#define ORRELIN_BASE_UTF8_PATH_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace orrelin {

// The path whose UTF-8 text is `text` (invalid UTF-8 stays as it is on POSIX; on Windows each
// invalid byte becomes U+FFFD).
std::filesystem::path pathFromUtf8(std::string_view text);

// The path's text as UTF-8.
std::string utf8Path(const std::filesystem::path& path);

}  // namespace orrelin

#endif  // ORRELIN_BASE_UTF8_PATH_H_
