#include "base/http_range.h"

#include <charconv>

namespace orrelin {
namespace {

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A whole decimal number of digits only (no sign, no blanks inside), or nullopt.
std::optional<std::int64_t> number(std::string_view text) {
  text = trimBlanks(text);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

bool equalsFold(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::string rangeFrom(std::int64_t offset) { return "bytes=" + std::to_string(offset) + "-"; }

std::optional<ContentRange> parseContentRange(std::string_view text) {
  text = trimBlanks(text);
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos || !equalsFold(text.substr(0, blank), "bytes")) {
    return std::nullopt;
  }
  const std::string_view rest = text.substr(blank + 1);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = rest.substr(0, slash);
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<std::int64_t> first = number(range.substr(0, dash));
  const std::optional<std::int64_t> last = number(range.substr(dash + 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange parsed{*first, *last, std::nullopt};
  const std::string_view length = trimBlanks(rest.substr(slash + 1));
  if (length != "*") {
    parsed.length = number(length);
    if (!parsed.length || *last >= *parsed.length) return std::nullopt;
  }
  return parsed;
}

bool isStrongEtag(std::string_view etag) {
  return etag.size() >= 2 && etag.front() == '"' && etag.back() == '"';
}

}  // namespace orrelin
