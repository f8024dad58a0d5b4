/*
 * Collects an answer in memory, with shortcuts for errors and plain text. A status_ of 0 means
 * that none was written yet; the first body write turns it into 200, so headers and any other
 * status have to be set before the body.
 */
#include "service/response_writer.h"

#include <boost/beast/core/string.hpp>
#include <map>

namespace orrelin {

void ResponseWriter::setHeader(std::string_view name, std::string value) {
  if (status_ != 0) return;
  // Setting "allow" after "Allow" leaves one entry, at the end of the list.
  std::erase_if(headers_, [&](const auto& h) { return boost::beast::iequals(h.first, name); });
  // Room for the few headers of an answer at once, rather than growing one by one.
  if (headers_.capacity() == 0) headers_.reserve(4);
  headers_.emplace_back(std::string(name), std::move(value));
}

void ResponseWriter::writeHeader(int status) {
  if (status_ == 0) status_ = status;
}

void ResponseWriter::write(std::string_view data) {
  writeHeader(200);
  body_.append(data);
}

void ResponseWriter::writeOwned(std::string&& data) {
  writeHeader(200);
  if (body_.empty()) {
    body_ = std::move(data);
  } else {
    body_.append(data);
  }
}

std::string_view ResponseWriter::header(std::string_view name) const {
  for (const auto& [k, v] : headers_) {
    if (boost::beast::iequals(k, name)) return v;
  }
  return {};
}

void respondError(ResponseWriter& w, const Error& error, int status) {
  // Has to precede writeHeader, which freezes the headers; writeJSON's own header and its status
  // 200 then change nothing.
  w.setHeader("Content-Type", kJsonContentType);
  w.writeHeader(status);
  writeJSON(w, std::map<std::string, std::string>{{"error", error.text()}});
}

void respondText(ResponseWriter& w, int status, std::string_view text) {
  w.setHeader("Content-Type", kTextContentType);
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  w.write(text);
}

}  // namespace orrelin
