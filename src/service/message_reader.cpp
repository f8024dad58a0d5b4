/*
 * Feeds a connection's bytes to Beast's request parser and copies the parsed header into the
 * server's own request type. Control runs from readHeader through parseSome to parseBuffered, and
 * only need_more leads on to a socket read. The caller passes the same buffer and parser to
 * successive steps, because bytes the parser did not take stay in the buffer for the next one.
 */
#include "service/message_reader.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace orrelin {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using beast::error_code;

constexpr std::size_t kReadSize = 64 * 1024;

// A throw leaves no count of the bytes taken, so 0 is returned and the buffer keeps them all; ec
// alone carries the failure.
std::size_t putGuarded(RequestParser& parser, beast::flat_buffer& buffer, error_code& ec) {
  try {
    return parser.put(buffer.data(), ec);
  } catch (const std::length_error&) {
    ec = http::error::header_limit;  // a field too long for Beast's field store
  } catch (const std::exception&) {
    // This code lies outside Beast's HTTP category, so isMessageError answers false for it.
    ec = std::make_error_code(std::errc::not_enough_memory);
  }
  return 0;
}

// "/api/job?x=1" gives "/api/job"; without a '?' find returns npos and substr keeps the whole
// target.
std::string pathOf(std::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}

}  // namespace

RequestHead headOf(const RequestParser::value_type& message) {
  RequestHead head;
  Request& r = head.request;
  r.method = std::string(message.method_string());
  r.target = std::string(message.target());
  r.path = pathOf(r.target);
  r.headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
  bool sawExpect = false;
  for (const auto& field : message) {
    r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    // The count goes up for each Host field but only the first value is kept: two Host fields
    // leave hosts at 2 and host at the first.
    if (field.name() == http::field::host && head.hosts++ == 0) r.host = r.headers.back().second;
    if (field.name() == http::field::expect && !sawExpect) {
      sawExpect = true;
      head.wantsContinue = beast::iequals(field.value(), "100-continue");
    }
  }
  return head;
}

error_code parseBuffered(beast::flat_buffer& buffer, RequestParser& parser) {
  if (buffer.size() == 0) return http::error::need_more;
  error_code ec;
  // Consumes even when ec is set, so that bytes the parser already took are not fed to it twice.
  buffer.consume(putGuarded(parser, buffer, ec));
  return ec;
}

net::awaitable<error_code> parseSome(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                     RequestParser& parser) {
  for (;;) {
    // Buffered bytes go first: the peer may have sent them along with earlier ones and send
    // nothing more until it is answered.
    error_code ec = parseBuffered(buffer, parser);
    if (ec != http::error::need_more) co_return ec;
    const std::size_t n =
        co_await stream.async_read_some(buffer.prepare(beast::read_size(buffer, kReadSize)),
                                        net::redirect_error(net::use_awaitable, ec));
    if (ec == net::error::eof) {
      // Nothing of a message was parsed yet, so the close fell between requests.
      if (!parser.got_some()) co_return http::error::end_of_stream;
      parser.put_eof(ec);
      if (!ec && parser.is_done()) co_return error_code{};
      // Without an error from put_eof, a message that is not done still counts as cut off.
      co_return ec ? ec : error_code(http::error::partial_message);
    }
    if (ec) co_return ec;
    buffer.commit(n);
  }
}

net::awaitable<error_code> readHeader(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                      RequestParser& parser) {
  while (!parser.is_header_done()) {
    const error_code ec = co_await parseSome(stream, buffer, parser);
    if (ec) co_return ec;
  }
  co_return error_code{};
}

bool isMessageError(const error_code& ec) {
  // bad_chunk only serves to get at the HTTP category; any error of that category except
  // end_of_stream counts.
  if (ec.category() == http::make_error_code(http::error::bad_chunk).category()) {
    return ec != http::error::end_of_stream;
  }
  return false;
}

}  // namespace orrelin
