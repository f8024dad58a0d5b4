/*
 * Serves a pretend device over a UNIX socket, from coroutines that all run on one background
 * thread. The constructor binds the socket and starts that thread; acceptLoop then spawns a
 * session per connection, which answers usbmuxd frames and, on a successful Connect, hands the
 * socket to lockdown. Replies are built as nested XML text by dict and document, and requests are
 * read back with member, a plain text search. The fixed udid and values need no lock; the request
 * log is shared with the test's thread and is guarded by mu.
 */
#include "support/usbmuxd_stand_in.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <mutex>
#include <thread>

#include "support/temp_dir.h"

namespace orrelin::testing {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;

namespace {

constexpr std::uint32_t kPlistVersion = 1;
constexpr std::uint32_t kPlistMessage = 8;
constexpr std::uint32_t kHeaderBytes = 16;
constexpr std::uint32_t kLargestFrame = 1 << 20;
constexpr int kDeviceId = 1;
// lockdownd's port 62078 as usbmuxd's clients send it: in network byte order, read back as
// a little-endian number.
constexpr int kLockdownPort = 32498;
constexpr int kResultOk = 0;
constexpr int kResultBadDevice = 2;
constexpr int kResultRefused = 3;

// Works one character at a time, so the '&' of an inserted entity is not escaped again.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string key(const std::string& name) { return "<key>" + escaped(name) + "</key>"; }

// Only the names are escaped; values must already be XML elements, which lets one dict be the
// value of another, as deviceList does.
std::string dict(const std::vector<PlistMember>& members) {
  std::string out = "<dict>";
  for (const auto& [name, value] : members) out += key(name) + value;
  return out + "</dict>";
}

std::string document(const std::vector<PlistMember>& members) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">" +
         dict(members) + "</plist>\n";
}

// The text of the element that follows <key>name</key> in a flat XML plist ("" when absent;
// an empty element such as <string/> also gives "").
std::string member(const std::string& xml, const std::string& name) {
  const std::size_t at = xml.find(key(name));
  if (at == std::string::npos) return "";
  const std::size_t open = xml.find('<', at + key(name).size());
  // A search that starts at npos finds nothing, so open and openEnd can be tested together; the
  // test comes before xml[openEnd - 1] is read.
  const std::size_t openEnd = xml.find('>', open);
  if (open == std::string::npos || openEnd == std::string::npos || xml[openEnd - 1] == '/') {
    return "";
  }
  const std::size_t close = xml.find('<', openEnd);
  return close == std::string::npos ? "" : xml.substr(openEnd + 1, close - openEnd - 1);
}

// The top byte is widened first: as an int, a value of 0x80 or more shifted by 24 would reach the
// sign bit. Bytes 10 02 00 00 give 528.
std::uint32_t little32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void putLittle32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

std::string plistString(const std::string& text) {
  return "<string>" + escaped(text) + "</string>";
}

std::string plistInteger(unsigned long long n) {
  return "<integer>" + std::to_string(n) + "</integer>";
}

struct UsbmuxdStandIn::Impl {
  const std::string udid;
  const std::vector<PlistMember> values;
  mutable std::mutex mu;
  std::vector<std::string> requests;  // guarded by mu

  TempDir dir;
  // Order matters: acceptor is built on io, and members are destroyed in reverse, so it is gone
  // before io.
  asio::io_context io;
  asio::local::stream_protocol::acceptor acceptor{io};
  std::thread thread;

  Impl(std::string u, std::vector<PlistMember> v) : udid(std::move(u)), values(std::move(v)) {}

  std::string socketPath() const { return (dir.path() / "usbmuxd").string(); }

  void record(std::string what) {
    std::lock_guard lock(mu);
    requests.push_back(std::move(what));
  }

  // The length counts the header too, so a 500-byte body is announced as 516. The tag repeats the
  // request's, which lets the client match the reply to it.
  static asio::awaitable<void> sendMux(Socket& socket, std::uint32_t tag,
                                       const std::vector<PlistMember>& members) {
    const std::string body = document(members);
    std::string frame;
    putLittle32(frame, static_cast<std::uint32_t>(kHeaderBytes + body.size()));
    putLittle32(frame, kPlistVersion);
    putLittle32(frame, kPlistMessage);
    putLittle32(frame, tag);
    frame += body;
    co_await asio::async_write(socket, asio::buffer(frame), asio::use_awaitable);
  }

  static asio::awaitable<void> sendResult(Socket& socket, std::uint32_t tag, int number) {
    // (a local: GCC 12 miscompiles a braced list inside a co_await expression)
    const std::vector<PlistMember> result = {{"MessageType", plistString("Result")},
                                             {"Number", plistInteger(number)}};
    co_await sendMux(socket, tag, result);
  }

  std::vector<PlistMember> deviceList() const {
    if (udid.empty()) return {{"DeviceList", "<array></array>"}};
    const std::string properties = dict({{"ConnectionType", plistString("USB")},
                                         {"DeviceID", plistInteger(kDeviceId)},
                                         {"LocationID", plistInteger(0)},
                                         {"ProductID", plistInteger(0x12a8)},
                                         {"SerialNumber", plistString(udid)}});
    const std::string device = dict({{"DeviceID", plistInteger(kDeviceId)},
                                     {"MessageType", plistString("Attached")},
                                     {"Properties", properties}});
    return {{"DeviceList", "<array>" + device + "</array>"}};
  }

  std::vector<PlistMember> lockdownAnswer(const std::string& request, const std::string& xml) {
    record("lockdown " + request);
    if (request == "QueryType") {
      return {{"Request", plistString(request)},
              {"Type", plistString("com.apple.mobile.lockdown")}};
    }
    if (request == "GetValue") {
      const std::string wanted = member(xml, "Key");
      if (wanted.empty()) return {{"Request", plistString(request)}, {"Value", dict(values)}};
      for (const auto& [name, value] : values) {
        if (name == wanted) {
          return {{"Key", plistString(name)}, {"Request", plistString(request)}, {"Value", value}};
        }
      }
      return {{"Error", plistString("MissingValue")}, {"Request", plistString(request)}};
    }
    if (request == "Goodbye") {
      return {{"Request", plistString(request)}, {"Result", plistString("Success")}};
    }
    return {{"Error", plistString("InvalidRequest")}, {"Request", plistString(request)}};
  }

  // lockdownd's side of a connection that Connect handed over.
  asio::awaitable<void> lockdown(Socket& socket) {
    // Ends on Goodbye or an oversized frame; when the client closes the connection, async_read
    // throws, which ends the coroutine too.
    for (;;) {
      unsigned char length[4];
      co_await asio::async_read(socket, asio::buffer(length), asio::use_awaitable);
      const std::uint32_t size =
          (std::uint32_t{length[0]} << 24) | (length[1] << 16) | (length[2] << 8) | length[3];
      if (size > kLargestFrame) co_return;
      std::string xml(size, '\0');
      co_await asio::async_read(socket, asio::buffer(xml), asio::use_awaitable);
      const std::string request = member(xml, "Request");
      const std::string body = document(lockdownAnswer(request, xml));
      std::string frame;
      for (int shift = 24; shift >= 0; shift -= 8) {
        frame.push_back(static_cast<char>((body.size() >> shift) & 0xff));
      }
      frame += body;
      co_await asio::async_write(socket, asio::buffer(frame), asio::use_awaitable);
      // Checked after the write, so that the client still gets its Success reply.
      if (request == "Goodbye") co_return;
    }
  }

  // Takes the socket by value, so the coroutine owns it and the connection closes when the session
  // ends; lockdown may borrow it by reference because session waits for it.
  asio::awaitable<void> session(Socket socket) {
    for (;;) {
      unsigned char header[kHeaderBytes];
      co_await asio::async_read(socket, asio::buffer(header), asio::use_awaitable);
      const std::uint32_t length = little32(header);
      const std::uint32_t tag = little32(header + 12);
      // The lower bound protects the subtraction below: a length of 10 would wrap around to almost
      // 4 GiB.
      if (length < kHeaderBytes || length > kLargestFrame) co_return;
      std::string xml(length - kHeaderBytes, '\0');
      co_await asio::async_read(socket, asio::buffer(xml), asio::use_awaitable);
      const std::string type = member(xml, "MessageType");
      record(type);
      if (type == "ListDevices") {
        co_await sendMux(socket, tag, deviceList());
      } else if (type == "Connect") {
        const bool lockdownPort = member(xml, "PortNumber") == std::to_string(kLockdownPort);
        if (member(xml, "DeviceID") != std::to_string(kDeviceId)) {
          co_await sendResult(socket, tag, kResultBadDevice);
        } else if (!lockdownPort) {
          co_await sendResult(socket, tag, kResultRefused);
        } else {
          co_await sendResult(socket, tag, kResultOk);
          // After the OK result the connection carries lockdownd frames only, so no further
          // usbmuxd header may be read from it, even when lockdown returns.
          co_await lockdown(socket);
          co_return;
        }
      } else {
        co_await sendResult(socket, tag, kResultBadDevice);
      }
    }
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      Socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      // Each connection gets its own coroutine, so a slow client does not hold up the next. With
      // detached, an exception such as end of file ends that session and goes no further.
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

UsbmuxdStandIn::UsbmuxdStandIn(std::string udid, std::vector<PlistMember> values)
    : impl_(std::make_unique<Impl>(std::move(udid), std::move(values))) {
  const asio::local::stream_protocol::endpoint endpoint(impl_->socketPath());
  // Listening starts before the constructor returns, so a client can connect at once; a failure to
  // open, bind or listen throws before a thread exists.
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Queued before run() starts, as run() returns at once when io has no work.
  asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

// The join must follow stop() and come before impl_ goes: the thread uses Impl, and destroying a
// joinable std::thread ends the process.
UsbmuxdStandIn::~UsbmuxdStandIn() {
  impl_->io.stop();
  impl_->thread.join();
}

std::string UsbmuxdStandIn::address() const { return "UNIX:" + impl_->socketPath(); }

std::vector<std::string> UsbmuxdStandIn::requests() const {
  // Returns a copy made under the lock, since the serving thread may append at the same moment.
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

}  // namespace orrelin::testing
