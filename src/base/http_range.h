// The pieces of HTTP that resuming a transfer needs: the Range header that asks for the rest
// of a body, the Content-Range of a 206 answer, and which ETag may stand in an If-Range.
#ifndef ORRELIN_BASE_HTTP_RANGE_H_
#define ORRELIN_BASE_HTTP_RANGE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orrelin {

// The status of an answer that carries one range of the body.
inline constexpr int kHttpPartialContent = 206;

// A Content-Range of a 206 answer: bytes first..last (both included) of a body of `length`
// bytes; nullopt length when the server wrote "*".
struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::optional<std::int64_t> length;
};

// The value of a Range header asking for the body from byte `offset` to its end
// ("bytes=<offset>-").
std::string rangeFrom(std::int64_t offset);

// Reads "bytes <first>-<last>/<length or *>" (blanks around the parts allowed, the unit in any
// letter case). nullopt for anything else: another unit, "*" instead of the range, a last
// byte before the first, a last byte at or beyond the length, numbers that do not fit.
std::optional<ContentRange> parseContentRange(std::string_view text);

// True for a strong entity tag: a quoted text without the weak prefix "W/". Only a strong one
// may stand in an If-Range.
bool isStrongEtag(std::string_view etag);

}  // namespace orrelin

#endif  // ORRELIN_BASE_HTTP_RANGE_H_
