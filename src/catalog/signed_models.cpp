/*
 * Reduces the decoder's events for one JSON value to a form and a list, from which model queries
 * are answered. The event at depth 0 resets both and picks the form; element events then extend
 * the list or void it.
 */
#include "catalog/signed_models.h"

#include <algorithm>

namespace orrelin {

bool SignedModels::covers(std::string_view productType) const {
  switch (form_) {
    case Form::kAll:
      return true;
    case Form::kListed:
      return std::find(listed_.begin(), listed_.end(), productType) != listed_.end();
    case Form::kNone:
      break;
  }
  return false;
}

void SignedModels::readJsonEvent(const json::Event& event) {
  using Step = json::Event::Step;
  using Kind = json::Kind;
  if (event.step == Step::kClose) return;
  const json::Scalar& v = event.value;
  if (event.depth == 0) {  // a new value: the member itself
    listed_.clear();
    form_ = Form::kNone;
    if (event.step == Step::kScalar && v.kind == Kind::kBool && v.boolean) form_ = Form::kAll;
    if (event.step == Step::kOpen && v.kind == Kind::kArray) form_ = Form::kListed;
    return;
  }
  if (event.depth > 1 || form_ != Form::kListed) return;
  if (event.step == Step::kScalar && (v.kind == Kind::kString || v.kind == Kind::kNull)) {
    listed_.emplace_back(v.text);
    return;
  }
  // An element that is not a text: the list covers none.
  listed_.clear();
  // For ["Watch6,1", 1, "Watch6,2"] the 1 ends here, and the form test above then ignores
  // "Watch6,2".
  form_ = Form::kNone;
}

}  // namespace orrelin
