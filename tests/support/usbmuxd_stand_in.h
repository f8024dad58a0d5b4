// A stand-in for usbmuxd in tests, so that the real idevice_id and ideviceinfo can be run
// against a pretend device in normal mode. libusbmuxd connects to the socket named by
// USBMUXD_SOCKET_ADDRESS (give it address()). It speaks usbmuxd's plist protocol: frames of
// a 16-byte little-endian header {length, version 1, message 8, tag} and an XML plist, one
// connection per request. It knows ListDevices (one USB device with the given UDID) and
// Connect to lockdownd's port, after which the connection carries lockdownd's own frames (a
// 4-byte big-endian length and a plist): QueryType, GetValue (the whole value dictionary,
// or one key of it) and Goodbye. Anything else is answered with an error and recorded, so a
// test can show what a tool asked. POSIX only (a UNIX socket).
//
// Thread-safety: it serves on a thread of its own; all methods may be called from any
// thread.
#ifndef ORRELIN_TESTS_SUPPORT_USBMUXD_STAND_IN_H_
#define ORRELIN_TESTS_SUPPORT_USBMUXD_STAND_IN_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orrelin::testing {

// One member of a plist dictionary: the key and its value as an XML plist element, such as
// {"ProductType", "<string>Watch6,1</string>"}.
using PlistMember = std::pair<std::string, std::string>;

// "<string>text</string>" with the text escaped; "<integer>n</integer>".
std::string plistString(const std::string& text);
std::string plistInteger(unsigned long long n);

class UsbmuxdStandIn {
 public:
  // One attached device, `udid`, whose lockdownd answers GetValue with `values`; no device
  // when `udid` is empty.
  UsbmuxdStandIn(std::string udid, std::vector<PlistMember> values);
  ~UsbmuxdStandIn();
  UsbmuxdStandIn(const UsbmuxdStandIn&) = delete;
  UsbmuxdStandIn& operator=(const UsbmuxdStandIn&) = delete;

  // The value of USBMUXD_SOCKET_ADDRESS that reaches it: "UNIX:<socket path>".
  std::string address() const;
  // What the clients asked, in order: usbmuxd's message types ("ListDevices", "Connect")
  // and lockdownd's requests ("lockdown GetValue").
  std::vector<std::string> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_USBMUXD_STAND_IN_H_
