// Reading the JSON answers of the service in tests: parsed, never searched as text.
#ifndef ORRELIN_TESTS_SUPPORT_JSON_ANSWER_H_
#define ORRELIN_TESTS_SUPPORT_JSON_ANSWER_H_

#include <boost/json.hpp>
#include <string>

namespace orrelin::testing {

// The answer's JSON object; an empty object (and a test failure) when it is none.
boost::json::object parseObject(const std::string& body);

// A string member of `object`; "" (and a test failure) when it is absent or no string.
std::string textOf(const boost::json::object& object, const std::string& key);

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_JSON_ANSWER_H_
