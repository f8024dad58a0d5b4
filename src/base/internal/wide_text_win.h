// UTF-8 <-> UTF-16 at the Windows API boundary: the service's texts are UTF-8, the wide
// ("W") Windows calls take and give UTF-16.
#ifndef ORRELIN_BASE_INTERNAL_WIDE_TEXT_WIN_H_
#define ORRELIN_BASE_INTERNAL_WIDE_TEXT_WIN_H_

#include <string>
#include <string_view>

namespace orrelin {

// Invalid UTF-8 bytes become U+FFFD.
std::wstring toWide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string toUtf8(std::wstring_view wide);

}  // namespace orrelin

#endif  // ORRELIN_BASE_INTERNAL_WIDE_TEXT_WIN_H_
