/*
 * Writes a Device as one JSON object, its keys matching the described members in device.h; empty
 * strings are written too, so no key is ever missing.
 */
#include "device/device.h"

namespace orrelin {

void writeJson(json::Writer& w, const Device& device) {
  w.beginObject();
  w.key("productType");
  w.string(device.productType);
  w.key("model");
  w.string(device.model);
  w.key("mode");
  w.string(device.mode);
  w.key("ecid");
  w.string(device.ecid);
  w.key("raw");
  w.string(device.raw);
  w.key("ready");
  w.boolean(device.ready);
  w.endObject();
}

}  // namespace orrelin
