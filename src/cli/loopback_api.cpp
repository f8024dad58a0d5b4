#include "cli/loopback_api.h"

#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/internal/os_error.h"
#include "cli/call_limits.h"

namespace orrelin::cli {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::uint64_t kBodyLimit = std::uint64_t{16} << 20;
constexpr const char* kUserAgent = "orrelin";

// Runs one asynchronous step to its end (or until the call's deadline closes the stream).
template <class Start>
beast::error_code runStep(asio::io_context& io, Start start) {
  beast::error_code result = asio::error::would_block;
  start([&result](beast::error_code ec, auto&&...) { result = ec; });
  io.restart();
  io.run();
  return result;
}

}  // namespace

LoopbackApi::LoopbackApi(ServiceAddress address, std::string token, Console& console,
                         const Clock& clock)
    : address_(std::move(address)), token_(std::move(token)), console_(console), clock_(clock) {}

Result<ApiAnswer> LoopbackApi::get(std::string_view path) { return exchange(false, path, ""); }

Result<ApiAnswer> LoopbackApi::post(std::string_view path, std::string_view body) {
  return exchange(true, path, body);
}

Result<ApiAnswer> LoopbackApi::exchange(bool post, std::string_view path, std::string_view body) {
  const std::string url = "http://" + address_.hostPort();
  const std::string method = post ? "POST" : "GET";
  const std::string route = method + " " + std::string(path);
  const std::chrono::seconds limit = callLimit(method, path);
  const Error timedOut(ErrorKind::kUnavailable, "служба " + url + " не ответила на " + route +
                                                    " за " + std::to_string(limit.count()) + " с");
  const auto failed = [&](std::string_view step, const beast::error_code& ec) {
    if (ec == beast::error::timeout) return timedOut;
    const std::string what = ec.category() == asio::error::get_system_category()
                                 ? osError(step, url, ec.value()).text()
                                 : std::string(step) + " " + url + ": " + ec.message();
    return Error(ErrorKind::kUnavailable, "нет связи со службой: " + what);
  };
  try {
    asio::io_context io;
    beast::tcp_stream stream(io);
    // Set by the deadline's handler, which, like the notice's, the alarm hands to `io`, so that
    // both run on this thread between the steps' own handlers. The alarms are declared last:
    // they are called off before what their calls touch goes.
    bool expired = false;
    const SteadyClock::time_point start = clock_.steadyNow();
    Result<Alarm> deadline = clock_.alarmAt(start + limit, [&io, &stream, &expired] {
      asio::post(io, [&stream, &expired] {
        expired = true;
        stream.close();
      });
    });
    // Without the clock's alarms (their thread did not start) the stream's own timer bounds
    // the call; no notice then.
    if (!deadline.ok()) stream.expires_after(limit);
    Result<Alarm> notice{Alarm()};
    if (deadline.ok() && !noticed_.contains(route)) {
      notice = clock_.alarmAt(start + kSlowNotice, [this, &io, &route, limit] {
        asio::post(io, [this, &route, limit] {
          if (!noticed_.insert(route).second) return;
          console_.err("Служба медленно отвечает: ответа на " + route + " нет уже " +
                       std::to_string(kSlowNotice.count()) + " с; ждём не дольше " +
                       std::to_string(limit.count()) + " с.\n");
        });
      });
    }
    const auto step = [&](std::string_view name, auto begin) -> std::optional<Error> {
      const beast::error_code ec = runStep(io, begin);
      if (expired) return timedOut;
      if (ec) return failed(name, ec);
      return std::nullopt;
    };

    // The service listens on 127.0.0.1 only, whichever of its two names the address uses.
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), address_.port);
    if (std::optional<Error> e =
            step("connect", [&](auto done) { stream.async_connect(endpoint, done); })) {
      return *e;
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
    if (std::optional<Error> e =
            step("write", [&](auto done) { http::async_write(stream, request, done); })) {
      return *e;
    }

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    if (std::optional<Error> e =
            step("read", [&](auto done) { http::async_read(stream, buffer, parser, done); })) {
      return *e;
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
