/*
 * Turns a finished ResponseWriter into the text of an HTTP answer: status line, the handler's
 * headers, the server's framing headers, an empty line and the body.
 */
#include "service/answer_text.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>
#include <ostream>

namespace orrelin {

std::string answerText(const ResponseWriter& w, unsigned version, bool keepAlive, bool head) {
  const int status = w.status();
  const auto reason =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  std::string out;
  out.reserve(128 + w.body().size());
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : w.headers()) {
    if (boost::beast::iequals(name, "Content-Length") ||
        boost::beast::iequals(name, "Connection")) {
      continue;
    }
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  // HTTP/1.1 keeps a connection open by default and HTTP/1.0 closes it, so a Connection header is
  // written just for the departure: keep-alive under 1.0, close under 1.1.
  if (version == 10 && keepAlive) out += "Connection: keep-alive\r\n";
  if (version != 10 && !keepAlive) out += "Connection: close\r\n";
  out += "Content-Length: ";
  out += std::to_string(w.body().size());
  out += "\r\n\r\n";
  if (!head) out += w.body();
  return out;
}

}  // namespace orrelin
