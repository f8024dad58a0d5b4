// Raw bytes sent to the real HTTP server, router and session guard on a loopback port, as a
// hostile local client would send them: every connection must end with the server still
// serving, never hanging on the input, and a well-formed request must then be answered.
// The server serves every route of the service, wired as at start-up, with an HTTP client
// that is always offline, device tools that do not exist and a throwaway cache folder; the
// session token is 64 times 'a'. The port is only known once the server listens, so every
// "127.0.0.1:1" in the input that no other digit follows is sent as the server's own
// "127.0.0.1:<port>": seeds and mutations then pass the Host and Origin checks and reach the
// handlers behind them.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "app/app.h"
#include "base/env/http_client.h"
#include "catalog/firmware_hosts.h"
#include "service/http_server.h"

namespace orrelin {
namespace {

constexpr int kAnswerBoundMs = 15'000;  // past the server's 10 s header limit

class OfflineHttp final : public HttpClient {
 public:
  Result<HttpResponse> get(const Context&, const HttpRequest&, const BodySink&) override {
    return Error(ErrorKind::kUnavailable, "offline");
  }
};

std::filesystem::path makeCacheDir() {
  std::string dir = (std::filesystem::temp_directory_path() / "http-fuzz-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  return dir;
}

AppConfig fuzzConfig() {
  AppConfig config;
  config.token = std::string(64, 'a');
  config.bin = "/nonexistent/bin";
  config.cache = makeCacheDir();
  config.logs = config.cache / "Logs";
  config.catalogUrl = "https://catalog.invalid/";
  config.firmwareHosts = parseFirmwareHosts("");
  return config;
}

struct Service {
  Service() : app(fuzzConfig(), realEnv(http, http, *usb)) {
    if (server.listen("127.0.0.1", 0)) std::abort();
    router = buildRouter(app, GuardConfig{app.config.token, server.port()});
    thread = std::thread([this] {
      if (server.serve(router)) std::abort();
    });
  }

  OfflineHttp http;
  const std::unique_ptr<UsbBus> usb = makeUsbBus({});  // the machine's own, as at start-up
  App app;
  Router router;
  HttpServer server;
  std::thread thread;
};

int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0) std::abort();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (errno != EINTR) std::abort();
  // Interrupted, the connection goes on being made: wait for its outcome.
  pollfd p{fd, POLLOUT, 0};
  while (::poll(&p, 1, kAnswerBoundMs) < 0 && errno == EINTR) {
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) std::abort();
  return fd;
}

// Sends `bytes`, half-closes, and reads until the server closes. Returns what came back;
// aborts when the server neither answers nor closes within the bound. A call that the
// fuzzer's own timer signal interrupts (EINTR) is made again.
std::string sendAndRead(std::uint16_t port, std::string_view bytes) {
  const int fd = connectTo(port);
  std::size_t sent = 0;
  std::string answer;
  bool writing = true;
  for (;;) {
    pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    const int ready = ::poll(&p, 1, kAnswerBoundMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) std::abort();  // the server hangs on this input
    if (writing && (p.revents & POLLOUT)) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0 || sent == bytes.size()) {
        ::shutdown(fd, SHUT_WR);
        writing = false;
      }
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[65536];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

// `input` with every "127.0.0.1:1" that no digit follows naming `port` instead.
std::string withOwnPort(std::string_view input, std::uint16_t port) {
  constexpr std::string_view kPlaceholder = "127.0.0.1:1";
  const std::string own = "127.0.0.1:" + std::to_string(port);
  std::string out;
  out.reserve(input.size());
  std::size_t from = 0;
  for (std::size_t at = input.find(kPlaceholder); at != std::string_view::npos;
       at = input.find(kPlaceholder, at + 1)) {
    const std::size_t end = at + kPlaceholder.size();
    if (end < input.size() && input[end] >= '0' && input[end] <= '9') continue;
    out.append(input.substr(from, at - from)).append(own);
    from = end;
  }
  out.append(input.substr(from));
  return out;
}

}  // namespace
}  // namespace orrelin

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orrelin;
  static Service* service = new Service();  // serves for the whole run
  const std::uint16_t port = service->server.port();
  sendAndRead(port, withOwnPort(std::string_view(reinterpret_cast<const char*>(data), size), port));
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string answer =
      sendAndRead(port, "GET /api/job HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
  if (!answer.starts_with("HTTP/1.1 200 ")) std::abort();
  return 0;
}
