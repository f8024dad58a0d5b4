// Which watch models a catalogue release's "signed" member says Apple still signs, read by
// the JSON decoder straight from the member's value: a boolean is the answer for every model
// (null: none); a list of texts covers the models it names byte for byte (a null element
// names ""); a list holding anything else, or any other value, covers none; an absent member
// covers none. A later duplicate member replaces an earlier one. Never fails a decode.
//
// A plain value; not thread-safe while it is being decoded into.
#ifndef ORRELIN_CATALOG_SIGNED_MODELS_H_
#define ORRELIN_CATALOG_SIGNED_MODELS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/json/event.h"

namespace orrelin {

class SignedModels {
 public:
  bool covers(std::string_view productType) const;

  // The decoder's hook (base/json/members.h): takes the member's value event by event.
  void readJsonEvent(const json::Event& event);

 private:
  enum class Form { kNone, kAll, kListed };
  Form form_ = Form::kNone;
  std::vector<std::string> listed_;  // kListed: the models named
};

}  // namespace orrelin

#endif  // ORRELIN_CATALOG_SIGNED_MODELS_H_
