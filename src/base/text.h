// Text helpers with the white-space and case rules the service uses for what tools print
// and what users send: white space is Unicode white space; case folding is simple folding
// for ASCII letters plus the two non-ASCII letters that fold onto them (U+212A KELVIN SIGN
// and U+017F LONG S).
#ifndef ORRELIN_BASE_TEXT_H_
#define ORRELIN_BASE_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

namespace orrelin {

// Removes leading and trailing white space.
std::string_view trimSpace(std::string_view text);

// The white-space separated words of `text`.
std::vector<std::string_view> splitWords(std::string_view text);

// The pieces of `text` between line feeds (a text without one is one piece; a trailing line
// feed gives an empty last piece).
std::vector<std::string_view> splitLines(std::string_view text);

// `message` with its first "%s" replaced by `value`.
std::string formatMessage(std::string_view message, std::string_view value);
// `message` with its first "%d" replaced by `value` in decimal.
std::string formatMessage(std::string_view message, long long value);

// True when the two texts are equal under simple case folding.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace orrelin

#endif  // ORRELIN_BASE_TEXT_H_
