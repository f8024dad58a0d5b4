// Raw bytes sent to the real HTTP server, router and session guard on a loopback port, as a
// hostile local client would send them: every connection must end with the server still
// serving, never hanging on the input, and a well-formed request must then be answered.
// The server serves the job routes, POST /api/choose and POST /api/download behind the real
// guard, with a catalogue that is never fetched.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/file_system.h"
#include "base/http_client.h"
#include "base/process.h"
#include "base/threads.h"
#include "catalog/catalog_cache.h"
#include "device/tool_runner.h"
#include "firmware/download.h"
#include "firmware/firmware_routes.h"
#include "firmware/ipsw_selection.h"
#include "jobs/job_routes.h"
#include "jobs/job_tracker.h"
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

struct Service {
  Service() {
    const std::string token(64, 'a');
    if (server.listen("127.0.0.1", 0)) std::abort();
    const GuardConfig guard{token, server.port()};
    addJobRoutes(router, jobs, guard);
    addFirmwareRoutes(router, selection, downloader, guard);
    thread = std::thread([this] {
      if (server.serve(router)) std::abort();
    });
  }

  OfflineHttp http;
  JobTracker jobs{realClock(), realThreadLauncher()};
  IpswSelection selection{realFileSystem()};
  ToolRunner tools{realProcessLauncher(), realFileSystem(), "/nonexistent/bin"};
  CatalogCache catalog{
      CatalogDeps{http, tools, realClock(), "https://catalog.invalid/", parseFirmwareHosts("")}};
  const FirmwareHosts hosts = parseFirmwareHosts("");
  Downloader downloader{DownloadDeps{catalog, hosts, http, selection, jobs, realFileSystem(),
                                     realThreadLauncher(),
                                     [] { return Result<std::filesystem::path>("/nonexistent"); }}};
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
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::abort();
  }
  return fd;
}

// Sends `bytes`, half-closes, and reads until the server closes. Returns what came back;
// aborts when the server neither answers nor closes within the bound.
std::string sendAndRead(std::uint16_t port, std::string_view bytes) {
  const int fd = connectTo(port);
  std::size_t sent = 0;
  std::string answer;
  bool writing = true;
  for (;;) {
    pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, kAnswerBoundMs) <= 0) std::abort();  // the server hangs on this input
    if (writing && (p.revents & POLLOUT)) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0 || sent == bytes.size()) {
        ::shutdown(fd, SHUT_WR);
        writing = false;
      }
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[65536];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace
}  // namespace orrelin

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orrelin;
  static Service* service = new Service();  // serves for the whole run
  const std::uint16_t port = service->server.port();
  sendAndRead(port, std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string answer =
      sendAndRead(port, "GET /api/job HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
  if (!answer.starts_with("HTTP/1.1 200 ")) std::abort();
  return 0;
}
