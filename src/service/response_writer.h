// The answer a handler builds, and the two writers every handler answers through.
//
// A ResponseWriter collects headers, a status and a body; the server sends them once the
// handler returns. As with a streaming writer, header changes after the status was written
// have no effect, and the first status written wins.
//
// Thread-safety: a ResponseWriter belongs to one request and its handler thread.
#ifndef ORRELIN_SERVICE_RESPONSE_WRITER_H_
#define ORRELIN_SERVICE_RESPONSE_WRITER_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json/writer.h"

namespace orrelin {

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";
inline constexpr const char* kTextContentType = "text/plain; charset=utf-8";

class ResponseWriter {
 public:
  // Replaces every earlier value of the header. No effect after the status was written.
  void setHeader(std::string_view name, std::string value);
  // Writes the status; later calls have no effect.
  void writeHeader(int status);
  // Appends to the body; writes status 200 first if no status was written.
  void write(std::string_view data);
  // The same, taking over the storage of `data` when the body is still empty.
  void writeOwned(std::string&& data);

  int status() const { return status_ == 0 ? 200 : status_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  const std::string& body() const { return body_; }
  std::string_view header(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
  int status_ = 0;
};

// Writes `value` as the compact JSON body with one closing line feed and the JSON content
// type (status 200 unless one was written).
template <class T>
void writeJSON(ResponseWriter& w, const T& value) {
  w.setHeader("Content-Type", kJsonContentType);
  w.writeOwned(json::encode(value));
}

// The same for a value that json::encode wrote already.
inline void writeEncodedJSON(ResponseWriter& w, std::string encoded) {
  w.setHeader("Content-Type", kJsonContentType);
  w.writeOwned(std::move(encoded));
}

// Writes `status` and {"error": <the error's text>}.
void respondError(ResponseWriter& w, const Error& error, int status);

// A plain-text answer with the given status, as the router and the guard give them.
void respondText(ResponseWriter& w, int status, std::string_view text);

}  // namespace orrelin

#endif  // ORRELIN_SERVICE_RESPONSE_WRITER_H_
