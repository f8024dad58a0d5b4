/*
 * Turns unexpected answers into non-fatal test failures, so the calling test runs on with an empty
 * object or string.
 */
#include "support/json_answer.h"

#include <gtest/gtest.h>

namespace orrelin::testing {

boost::json::object parseObject(const std::string& body) {
  boost::system::error_code ec;
  // With ec given, malformed text is reported there instead of by an exception.
  boost::json::value v = boost::json::parse(body, ec);
  if (ec || !v.is_object()) {
    ADD_FAILURE() << "not a JSON object: " << body;
    return {};
  }
  return std::move(v.as_object());
}

std::string textOf(const boost::json::object& object, const std::string& key) {
  const boost::json::value* v = object.if_contains(key);
  if (v == nullptr || !v->is_string()) {
    ADD_FAILURE() << "no string member " << key << " in " << boost::json::serialize(object);
    return "";
  }
  return std::string(v->as_string());
}

}  // namespace orrelin::testing
