/*
 * Converts through char8_t, which std::filesystem defines as UTF-8, and passes lengths, so the
 * text needs no terminating NUL.
 */
#include "base/utf8_path.h"

namespace orrelin {

std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace orrelin
