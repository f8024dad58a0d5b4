// One row of the catalogue as the API answers it: the newest usable restore image for one
// watch model.
#ifndef ORRELIN_CATALOG_FIRMWARE_H_
#define ORRELIN_CATALOG_FIRMWARE_H_

#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/writer.h"

namespace orrelin {

struct Firmware {
  std::string productType;  // e.g. "Watch6,1"
  std::string deviceName;   // the model's name when the tools know it, else productType
  std::string version;
  std::string build;
  std::string released;
  bool isSigned = false;  // Apple still signs this version for this model
  std::string url;        // an https link on one of Apple's firmware hosts
  std::string filename;
  std::string sha256;  // "" when the catalogue gives none
  std::int64_t size = 0;

  friend bool operator==(const Firmware&, const Firmware&) = default;
};
// The JSON form: exactly these members, in this order, none left out when empty.
BOOST_DESCRIBE_STRUCT(Firmware, (),
                      (productType, deviceName, version, build, released, isSigned, url, filename,
                       sha256, size))
constexpr std::string_view jsonKey(const Firmware*, std::string_view member) {
  return member == "isSigned" ? "signed" : member;
}

}  // namespace orrelin

#endif  // ORRELIN_CATALOG_FIRMWARE_H_
