// A detected watch.
#ifndef ORRELIN_DEVICE_DEVICE_H_
#define ORRELIN_DEVICE_DEVICE_H_

#include <boost/describe/class.hpp>
#include <string>

#include "base/json/writer.h"

namespace orrelin {

struct Device {
  std::string productType;  // such as Watch6,1; always begins with "Watch"
  std::string model;        // hardware model
  std::string mode;         // the mode as shown to the user
  std::string ecid;         // chip ID as text; empty when unknown
  std::string raw;          // recovery path: the whole query output; normal path: empty
  bool ready = false;       // an erase-restore may start: recovery-class mode and known ECID
  bool normalUSB = false;   // found in normal mode over USB; never written to JSON

  friend bool operator==(const Device&, const Device&) = default;
};

// The JSON form: the six public fields in order; normalUSB is never written.
BOOST_DESCRIBE_STRUCT(Device, (), (productType, model, mode, ecid, raw, ready))

}  // namespace orrelin

#endif  // ORRELIN_DEVICE_DEVICE_H_
