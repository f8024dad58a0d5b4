/*
 * Checks the sysfs reader against folder trees built in a temporary directory. The fixture's
 * device lays out id files and read opens a new bus on the same root, so a test builds its tree
 * first and reads afterwards. Between them the tests fix which ids are reported, which layouts
 * count as an empty bus and which as an error, and that a half-vanished device is skipped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "device/usb_bus.h"
#include "support/temp_dir.h"

namespace orrelin {
namespace {

using testing::TempDir;
using testing::writeFileText;

class SysfsUsbBusTest : public ::testing::Test {
 protected:
  // A device folder under bus/usb/devices with its ids as sysfs writes them.
  void device(const std::string& name, const std::string& vendor, const std::string& product) {
    const std::filesystem::path d = devicesDir() / name;
    std::filesystem::create_directories(d);
    // An empty id writes no file, which is how a test makes an interface or a device that is
    // partly gone.
    if (!vendor.empty()) writeFileText(d / "idVendor", vendor + "\n");
    if (!product.empty()) writeFileText(d / "idProduct", product + "\n");
  }
  std::filesystem::path devicesDir() const { return root.path() / "bus" / "usb" / "devices"; }
  Result<std::vector<UsbDevice>> read() const { return makeSysfsUsbBus(root.path())->devices(); }

  TempDir root;
};

// Directory iteration has no fixed order, so results are sorted by vendor, then product, before
// whole vectors are compared.
bool byIds(const UsbDevice& a, const UsbDevice& b) {
  return a.vendor != b.vendor ? a.vendor < b.vendor : a.product < b.product;
}

TEST_F(SysfsUsbBusTest, DevicesWithTheirIdsAndNotTheirInterfaces) {
  device("usb1", "1d6b", "0002");
  device("1-1", "05ac", "1227");
  device("1-1:1.0", "", "");  // an interface: no ids
  // Upper-case hex must give the same number: "05AC" reads as 0x05ac, so this entry sorts right
  // after 1-1, as 0x1227 is below 0x12a8.
  device("2-3.1", "05AC", "12a8");
  Result<std::vector<UsbDevice>> found = read();
  ASSERT_TRUE(found.ok()) << found.error().text();
  std::sort(found.value().begin(), found.value().end(), byIds);
  EXPECT_EQ(found.value(),
            (std::vector<UsbDevice>{{0x05ac, 0x1227}, {0x05ac, 0x12a8}, {0x1d6b, 0x0002}}));
}

TEST_F(SysfsUsbBusTest, WhatEachLayoutMeans) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    // Whether devices() must succeed; the readable layouts here must also yield no devices.
    bool readable;
  };
  const Case cases[] = {
      {"an empty bus",
       [](const auto& r) { std::filesystem::create_directories(r / "bus/usb/devices"); }, true},
      {"sysfs without a USB bus",
       [](const auto& r) { std::filesystem::create_directories(r / "bus/pci"); }, true},
      {"no sysfs mounted", [](const auto&) {}, false},
      {"a USB bus without its device list",
       [](const auto& r) { std::filesystem::create_directories(r / "bus/usb/drivers"); }, false},
      {"an id that is no number",
       [](const auto& r) {
         std::filesystem::create_directories(r / "bus/usb/devices/1-1");
         // Parsing in base 16 accepts the "a" and stops at "p"; the text left over makes it an
         // error.
         writeFileText(r / "bus/usb/devices/1-1/idVendor", "apple\n");
         writeFileText(r / "bus/usb/devices/1-1/idProduct", "1227\n");
       },
       false},
      {"an id too large",
       [](const auto& r) {
         std::filesystem::create_directories(r / "bus/usb/devices/1-1");
         // All five digits parse, but 0x105ac exceeds 0xffff and must be refused, not cut down to
         // 0x05ac.
         writeFileText(r / "bus/usb/devices/1-1/idVendor", "105ac\n");
         writeFileText(r / "bus/usb/devices/1-1/idProduct", "1227\n");
       },
       false},
      {"an id that cannot be read",
       [](const auto& r) {
         // A directory in the file's place passes the existence check but yields no text, so this
         // is an error and not a vanished device.
         std::filesystem::create_directories(r / "bus/usb/devices/1-1/idVendor");
         writeFileText(r / "bus/usb/devices/1-1/idProduct", "1227\n");
       },
       false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.make(dir.path());
    const Result<std::vector<UsbDevice>> found = makeSysfsUsbBus(dir.path())->devices();
    EXPECT_EQ(found.ok(), c.readable) << c.name << ": " << found.error().text();
    if (found.ok()) {
      EXPECT_TRUE(found.value().empty()) << c.name;
    }
  }
}

TEST_F(SysfsUsbBusTest, ADeviceThatGoesWhileTheBusIsReadIsLeftOut) {
  // The missing product id drops just this entry; the loop goes on and still reports 1-2.
  device("1-1", "05ac", "");  // its idProduct has gone already
  device("1-2", "05ac", "1281");
  const Result<std::vector<UsbDevice>> found = read();
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(found.value(), (std::vector<UsbDevice>{{0x05ac, 0x1281}}));
}

}  // namespace
}  // namespace orrelin
