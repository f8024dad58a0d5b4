// Reads HTTP/1.1 requests from a connection into Beast's parser, one step at a time.
//
// Beast's own read operations call the parser from inside the I/O completion, where an
// exception (its field store throws std::length_error for a field of 64 KiB or more, in the
// header or in a chunked trailer) would leave io_context::run() and end the whole service.
// Here the parser is fed inside the connection's coroutine and every exception it throws
// becomes an error code for that one request.
//
// Thread-safety: one connection's coroutine on the I/O thread.
#ifndef ORRELIN_SERVICE_MESSAGE_READER_H_
#define ORRELIN_SERVICE_MESSAGE_READER_H_

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "service/request.h"

namespace orrelin {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// Parses what `buffer` holds, reading from `stream` first when the parser needs more. Returns
// after the parser made progress: no error, http::error::need_buffer when the body buffer is
// full, or the failure (http::error::end_of_stream when the peer closed between requests,
// http::error::partial_message when it closed inside one, http::error::header_limit for a
// header or field that is too large, or the transport's error).
boost::asio::awaitable<boost::beast::error_code> parseSome(boost::beast::tcp_stream& stream,
                                                           boost::beast::flat_buffer& buffer,
                                                           RequestParser& parser);

// Parses what `buffer` holds without reading: no error once the parser made its progress,
// http::error::need_more when it needs bytes that have not arrived, or a failure as above.
boost::beast::error_code parseBuffered(boost::beast::flat_buffer& buffer, RequestParser& parser);

// Parses until the header is complete.
boost::asio::awaitable<boost::beast::error_code> readHeader(boost::beast::tcp_stream& stream,
                                                            boost::beast::flat_buffer& buffer,
                                                            RequestParser& parser);

// A request's header as the server reads it, in one pass over its fields: the request as
// its handler sees it (no body yet), how many Host fields it has, and whether the client
// waits for "100 Continue" (its first Expect field).
struct RequestHead {
  Request request;
  int hosts = 0;
  bool wantsContinue = false;
};
RequestHead headOf(const RequestParser::value_type& message);

// True for a malformed message (bad framing, a cut body, an oversized field), as opposed to
// a transport failure, a time-out or the peer going away between requests.
bool isMessageError(const boost::beast::error_code& ec);

}  // namespace orrelin

#endif  // ORRELIN_SERVICE_MESSAGE_READER_H_
