/*
 * Searches a text or path over its full stored length, so an embedded NUL is found.
 */
#include "base/env/file_system.h"

namespace orrelin {

bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool holdsNul(const std::filesystem::path& path) {
  const std::filesystem::path::string_type& native = path.native();
  // value_type is char on POSIX but wchar_t on Windows.
  return native.find(std::filesystem::path::value_type{0}) != native.npos;
}

}  // namespace orrelin
