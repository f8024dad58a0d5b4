#include "cli/loopback_api.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/internal/os_error.h"

namespace orrelin::cli {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::uint64_t kBodyLimit = std::uint64_t{16} << 20;
constexpr const char* kUserAgent = "orrelin";

// Runs one asynchronous step to its end (or to the stream's time limit).
template <class Start>
beast::error_code runStep(asio::io_context& io, Start start) {
  beast::error_code result = asio::error::would_block;
  start([&result](beast::error_code ec, auto&&...) { result = ec; });
  io.restart();
  io.run();
  return result;
}

}  // namespace

LoopbackApi::LoopbackApi(ServiceAddress address, std::string token,
                         std::chrono::milliseconds callLimit)
    : address_(std::move(address)), token_(std::move(token)), callLimit_(callLimit) {}

Result<ApiAnswer> LoopbackApi::get(std::string_view path) { return exchange(false, path, ""); }

Result<ApiAnswer> LoopbackApi::post(std::string_view path, std::string_view body) {
  return exchange(true, path, body);
}

Result<ApiAnswer> LoopbackApi::exchange(bool post, std::string_view path, std::string_view body) {
  const std::string url = "http://" + address_.hostPort();
  const auto failed = [&](std::string_view step, const beast::error_code& ec) {
    if (ec == beast::error::timeout) {
      return Error(
          ErrorKind::kUnavailable,
          "служба " + url + " не ответила за " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(callLimit_).count()) +
              " с");
    }
    const std::string what = ec.category() == asio::error::get_system_category()
                                 ? osError(step, url, ec.value()).text()
                                 : std::string(step) + " " + url + ": " + ec.message();
    return Error(ErrorKind::kUnavailable, "нет связи со службой: " + what);
  };
  try {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(callLimit_);
    // The service listens on 127.0.0.1 only, whichever of its two names the address uses.
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), address_.port);
    if (beast::error_code ec =
            runStep(io, [&](auto done) { stream.async_connect(endpoint, done); })) {
      return failed("connect", ec);
    }

    http::request<http::string_body> request(post ? http::verb::post : http::verb::get,
                                             beast::string_view(path.data(), path.size()), 11);
    request.set(http::field::host, address_.hostPort());
    request.set(http::field::user_agent, kUserAgent);
    if (post) {
      request.set("X-Orrelin-Token", token_);
      request.set(http::field::origin, url);
      request.set(http::field::content_type, "application/json");
      request.body() = std::string(body);
    }
    request.keep_alive(false);
    request.prepare_payload();
    if (beast::error_code ec =
            runStep(io, [&](auto done) { http::async_write(stream, request, done); })) {
      return failed("write", ec);
    }

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    if (beast::error_code ec =
            runStep(io, [&](auto done) { http::async_read(stream, buffer, parser, done); })) {
      return failed("read", ec);
    }
    beast::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    http::response<http::string_body> response = parser.release();
    return ApiAnswer{static_cast<int>(response.result_int()), std::move(response.body())};
  } catch (const std::exception& e) {
    // Boost reports the few failures that it cannot hand to a handler (out of memory, a
    // failed set-up of the I/O context) by throwing.
    return Error(ErrorKind::kUnavailable, "нет связи со службой " + url + ": " + e.what());
  }
}

}  // namespace orrelin::cli
