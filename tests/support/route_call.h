// Calls one route of a router the way the server does once a request has passed the route's
// admit stage (the Host check and the session guard, tested on their own): the body is cut
// to the route's limit and the serve stage runs on the calling thread (a handler that replies
// later is started there, and its reply waited for).
#ifndef ORRELIN_TESTS_SUPPORT_ROUTE_CALL_H_
#define ORRELIN_TESTS_SUPPORT_ROUTE_CALL_H_

#include <string>
#include <string_view>

#include "base/context.h"
#include "service/response_writer.h"
#include "service/router.h"

namespace orrelin::testing {

// `pattern` is "METHOD /path" of a registered route; a pattern that names none fails the
// test and answers an empty writer.
ResponseWriter callRoute(const Router& router, std::string_view pattern, std::string body = "",
                         const Context& context = Context::background());

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_ROUTE_CALL_H_
