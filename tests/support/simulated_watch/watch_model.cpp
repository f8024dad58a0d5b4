#include "support/simulated_watch/watch_model.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orrelin::testing {
namespace {

// libirecovery's view of DFU through the debug USB: requests of a 12-byte header (sequence,
// version, portal, argument count, index, reply size, request size) on bulk endpoints 1
// ("config" portal) and 3 ("RSM" portal); the device-information request is index 0x100.
constexpr std::size_t kKisHeader = 12;
constexpr std::uint8_t kKisPortalRsm = 0x10;
constexpr unsigned kKisGetInfo = 0x100;
constexpr std::size_t kKisInfoBytes = 0x300;  // the device-information block
constexpr std::size_t kKisInfoStrings = 96;   // where its strings begin
constexpr std::size_t kLongestKisString = 127;

constexpr std::uint8_t kDfuIdle = 2;
constexpr std::uint8_t kDfuDownloadIdle = 5;
constexpr std::uint8_t kDfuManifestSync = 6;

void put16(unsigned char* at, unsigned v) {
  at[0] = static_cast<unsigned char>(v & 0xff);
  at[1] = static_cast<unsigned char>((v >> 8) & 0xff);
}

void put32(unsigned char* at, std::uint32_t v) {
  put16(at, v & 0xffff);
  put16(at + 2, v >> 16);
}

std::string upperHex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

bool dfuLike(std::string_view mode) {
  return mode == kModeDfu || mode == kModeWtf || mode == kModePortDfu;
}

}  // namespace

WatchModel::WatchModel(WatchSettings settings) : s_(std::move(settings)) {}

DeviceDescriptor WatchModel::descriptor() const {
  DeviceDescriptor d;
  d.product = productIdOf(s_.mode);
  return d;
}

bool WatchModel::hasInterface(int number, int alt) const {
  if (number == 0) return alt == 0;
  return number == 1 && s_.mode == kModeRecovery && (alt == 0 || alt == 1);
}

std::string WatchModel::serialString() const {
  // In Port DFU the board field carries the model: board and chip in one number.
  const std::uint64_t board =
      s_.mode == kModePortDfu ? (std::uint64_t{s_.bdid} << 24) | (s_.cpid << 8) : s_.bdid;
  std::string text = "SDOM:01 CPID:" + upperHex(s_.cpid, 4) + " CPRV:" + upperHex(s_.cprv, 2) +
                     " CPFM:03 SCEP:01 BDID:" + upperHex(board, 2) +
                     " ECID:" + upperHex(s_.ecid, 16);
  if (s_.mode == kModeRecovery) return text + " IBFL:3D SRNM:[" + s_.serialNumber + "]";
  return text + " IBFL:3C SRTG:[" + s_.secureRomTag + "]";
}

std::string WatchModel::nonceString() const {
  return "NONC:" + s_.apNonce + " SNON:" + s_.sepNonce;
}

bool WatchModel::stringDescriptor(std::uint8_t index, std::string& text) const {
  switch (index) {
    case kNonceString:
      text = nonceString();
      return true;
    case kManufacturerString:
      text = "Apple Inc.";
      return true;
    case kProductString:
      text = "Apple Mobile Device (" + s_.mode + " Mode)";
      return true;
    case kSerialString:
      text = serialString();
      return true;
    default:
      return false;
  }
}

int WatchModel::control(Session& session, std::uint8_t type, std::uint8_t request,
                        std::uint16_t value, unsigned char* data, std::uint16_t length) const {
  const bool recovery = s_.mode == kModeRecovery;
  switch (type) {
    case 0x40: {  // an iBoot command, NUL-terminated
      if (!recovery || data == nullptr) return LIBUSB_ERROR_PIPE;
      const auto* text = reinterpret_cast<const char*>(data);
      session.lastCommand.assign(text, strnlen(text, length));
      return length;
    }
    case 0xC0: {  // iBoot's answer to the last command
      if (!recovery) return LIBUSB_ERROR_PIPE;
      std::string answer;
      if (session.lastCommand.starts_with("getenv ")) {
        const auto found = s_.ibootEnvironment.find(session.lastCommand.substr(7));
        if (found != s_.ibootEnvironment.end()) answer = found->second;
      }
      const std::size_t n = std::min<std::size_t>(answer.size() + 1, length);
      if (n > 0) {
        std::memcpy(data, answer.c_str(), n);
        data[n - 1] = '\0';
      }
      return static_cast<int>(n);
    }
    case 0x41:  // an upload in Recovery begins
      return recovery ? 0 : LIBUSB_ERROR_PIPE;
    case 0x21:  // DFU requests to the device
      if (!dfuLike(s_.mode)) return LIBUSB_ERROR_PIPE;
      if (request == 1) {  // DNLOAD: a block of an upload, or its end
        session.dfuState = length > 0 ? kDfuDownloadIdle : kDfuManifestSync;
        return length;
      }
      if (request == 4 || request == 6) {  // CLRSTATUS, ABORT
        session.dfuState = kDfuIdle;
        return 0;
      }
      return LIBUSB_ERROR_PIPE;
    case 0xA1:  // DFU requests from the device
      if (!dfuLike(s_.mode)) return LIBUSB_ERROR_PIPE;
      if (request == 3 && length >= 6) {  // GETSTATUS
        std::memset(data, 0, 6);
        data[4] = session.dfuState;
        return 6;
      }
      if (request == 5 && length >= 1) {  // GETSTATE
        data[0] = session.dfuState;
        return 1;
      }
      return LIBUSB_ERROR_PIPE;
    default:
      (void)value;
      return LIBUSB_ERROR_PIPE;
  }
}

int WatchModel::bulk(Session& session, std::uint8_t endpoint, unsigned char* data, int length,
                     int* done) const {
  *done = 0;
  if (s_.mode == kModeKis && (endpoint == 0x01 || endpoint == 0x03)) {
    session.pending = kisAnswer(data, length);
    *done = length;
    return 0;
  }
  if (s_.mode == kModeKis && (endpoint == 0x81 || endpoint == 0x83)) {
    if (session.pending.empty()) return LIBUSB_ERROR_TIMEOUT;
    const std::size_t n = std::min<std::size_t>(session.pending.size(), length);
    std::memcpy(data, session.pending.data(), n);
    session.pending.clear();
    *done = static_cast<int>(n);
    return 0;
  }
  if (s_.mode == kModeRecovery && endpoint == 0x04) {  // an upload's data
    *done = length;
    return 0;
  }
  if (s_.mode == kModeRecovery && endpoint == 0x81) return LIBUSB_ERROR_TIMEOUT;  // no output
  return LIBUSB_ERROR_PIPE;
}

std::vector<unsigned char> WatchModel::kisAnswer(const unsigned char* request, int length) const {
  if (length < static_cast<int>(kKisHeader)) return {};
  const unsigned index = request[5] | ((request[6] & 0x3u) << 8);
  if (request[3] == kKisPortalRsm && index == kKisGetInfo) return kisDeviceInfo(request);
  // Any other request (a configuration write, an upload's chunk) succeeds: the header, the
  // bytes written (four for a configuration word) and status 0.
  std::vector<unsigned char> answer(kKisHeader + 8, 0);
  std::memcpy(answer.data(), request, kKisHeader);
  put32(answer.data() + kKisHeader, 4);
  return answer;
}

std::vector<unsigned char> WatchModel::kisDeviceInfo(const unsigned char* header) const {
  std::vector<unsigned char> answer(kKisHeader + kKisInfoBytes + 8, 0);
  std::memcpy(answer.data(), header, kKisHeader);
  unsigned char* info = answer.data() + kKisHeader;
  std::size_t next = kKisInfoStrings;
  // A string as a USB string descriptor (its byte count, type 3, UTF-16LE), at a 4-byte
  // boundary; returns where it is, in 4-byte words.
  const auto addString = [&](std::string text) -> std::uint8_t {
    text.resize(std::min(text.size(), kLongestKisString));
    const std::size_t at = next;
    info[at] = static_cast<unsigned char>(2 * text.size());
    info[at + 1] = 3;
    for (std::size_t i = 0; i < text.size(); ++i) info[at + 2 + 2 * i] = text[i];
    next = (at + 2 + 2 * text.size() + 3) & ~std::size_t{3};
    return static_cast<std::uint8_t>(at / 4);
  };
  WatchSettings inDfu = s_;
  inDfu.mode = kModeDfu;
  const WatchModel dfu(inDfu);
  const std::uint8_t serial = addString(dfu.serialString());
  const std::uint8_t manufacturer = addString("Apple Inc.");
  const std::uint8_t product = addString("Apple Mobile Device (DFU Mode)");
  put32(info + 24, addString(nonceString()));
  // The device descriptor of the watch behind the debug USB: in DFU.
  unsigned char* d = info + 64;
  d[0] = 18;
  d[1] = 1;
  put16(d + 2, 0x0200);
  d[7] = 64;
  put16(d + 8, 0x05ac);
  put16(d + 10, productIdOf(kModeDfu));
  d[14] = manufacturer;
  d[15] = product;
  d[16] = serial;
  d[17] = 1;
  put32(answer.data() + kKisHeader + kKisInfoBytes, kKisInfoBytes);
  return answer;
}

}  // namespace orrelin::testing
