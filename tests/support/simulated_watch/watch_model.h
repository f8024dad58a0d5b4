// The simulated watch itself, as its USB side looks to libirecovery: the device descriptor of
// its mode, the string descriptors that carry the iBoot serial string and the nonces, iBoot's
// commands and environment (Recovery), the DFU requests, and the bulk exchange of DFU through
// the debug USB (KIS), whose answer carries a device descriptor, strings and nonces of its own.
// Nothing here touches a real device.
//
// Thread-safety: a WatchModel is immutable; a Session belongs to one open handle, used by one
// thread at a time.
#ifndef ORRELIN_TESTS_SUPPORT_SIMULATED_WATCH_WATCH_MODEL_H_
#define ORRELIN_TESTS_SUPPORT_SIMULATED_WATCH_WATCH_MODEL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "support/simulated_watch_settings.h"

namespace orrelin::testing {

// String descriptor indices.
inline constexpr std::uint8_t kNonceString = 1;  // where libirecovery reads the nonces
inline constexpr std::uint8_t kManufacturerString = 2;
inline constexpr std::uint8_t kProductString = 3;
inline constexpr std::uint8_t kSerialString = 4;

// The fields of a USB device descriptor that the watch fills in.
struct DeviceDescriptor {
  std::uint16_t vendor = 0x05ac;
  std::uint16_t product = 0;
  std::uint8_t manufacturerString = kManufacturerString;
  std::uint8_t productString = kProductString;
  std::uint8_t serialString = kSerialString;
};

// What one open handle remembers between transfers.
struct Session {
  int configuration = 1;
  std::string lastCommand;             // iBoot's last command (Recovery)
  std::uint8_t dfuState = 2;           // dfuIDLE
  std::vector<unsigned char> pending;  // the answer of a bulk request, for the next read
};

class WatchModel {
 public:
  explicit WatchModel(WatchSettings settings);

  const WatchSettings& settings() const { return s_; }
  DeviceDescriptor descriptor() const;
  // Interface `number` with alternate setting `alt` exists in this mode.
  bool hasInterface(int number, int alt) const;

  // The ASCII text of string descriptor `index`; false when the watch has no such string.
  bool stringDescriptor(std::uint8_t index, std::string& text) const;
  // The iBoot serial string: chip, board, ECID and flags, as the mode shows them.
  std::string serialString() const;
  std::string nonceString() const;

  // A control transfer; the bytes transferred, or a negative libusb error.
  int control(Session& session, std::uint8_t type, std::uint8_t request, std::uint16_t value,
              unsigned char* data, std::uint16_t length) const;
  // A bulk transfer on `endpoint`; 0 and `*done` set, or a negative libusb error.
  int bulk(Session& session, std::uint8_t endpoint, unsigned char* data, int length,
           int* done) const;

 private:
  // The answer to a KIS request (`request` as sent on the bulk OUT endpoint).
  std::vector<unsigned char> kisAnswer(const unsigned char* request, int length) const;
  std::vector<unsigned char> kisDeviceInfo(const unsigned char* header) const;

  const WatchSettings s_;
};

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_SIMULATED_WATCH_WATCH_MODEL_H_
