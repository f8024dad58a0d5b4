// Runs Boost.JSON's event parser over the first JSON value of a text with the service's
// reading rules (rules.h): what follows the first complete value is not looked at; invalid
// UTF-8 inside strings is accepted (handlers replace it); nesting beyond kMaxDepth fails.
// For the decoder and the tree oracle of the tests only.
#ifndef ORRELIN_BASE_JSON_READER_H_
#define ORRELIN_BASE_JSON_READER_H_

#include <boost/json/basic_parser_impl.hpp>
#include <cstddef>
#include <limits>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json/rules.h"

namespace orrelin::json {

// What every handler of the reader has alike: no size limits, and nothing to do for the
// document's start and end and for comments (which the parser refuses by default).
struct ReaderHandlerBase {
  using error_code = boost::system::error_code;
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_comment_part(std::string_view, error_code&) { return true; }
  bool on_comment(std::string_view, error_code&) { return true; }
};

// Hands the events of the first JSON value of `text` to a Handler made from `args`. Failure:
// endOfTextFault or syntaxFault; otherwise what `finish(handler)` returns.
template <class Handler, class Finish, class... Args>
Error readFirstValue(std::string_view text, Finish&& finish, Args&&... args) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  options.allow_invalid_utf8 = true;
  boost::json::basic_parser<Handler> parser(options, std::forward<Args>(args)...);

  boost::system::error_code ec;
  const std::size_t used = parser.write_some(true, text.data(), text.size(), ec);
  if (ec) return syntaxFault(text, used, ec.message());
  if (!parser.done()) {
    parser.write_some(false, nullptr, 0, ec);
    if (ec) return endOfTextFault(text);
  }
  return finish(parser.handler());
}

}  // namespace orrelin::json

#endif  // ORRELIN_BASE_JSON_READER_H_
