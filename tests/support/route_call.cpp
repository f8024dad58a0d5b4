/*
 * Looks a route up by its pattern and runs its handler directly, without a server or socket.
 * Handlers that answer at once and those that answer later both end in one returned writer.
 */
#include "support/route_call.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>

namespace orrelin::testing {

ResponseWriter callRoute(const Router& router, std::string_view pattern, std::string body,
                         const Context& context) {
  // "GET /a" has its blank at 3, giving the method "GET" and the path "/a".
  const std::size_t blank = pattern.find(' ');
  Request request;
  request.method = std::string(pattern.substr(0, blank));
  request.target = std::string(pattern.substr(blank + 1));
  request.path = request.target;
  request.context = context;
  ResponseWriter w;
  const RouteMatch match = router.match(request.method, request.path);
  if (match.route == nullptr) {
    ADD_FAILURE() << "no route " << pattern;
    return w;
  }
  if (body.size() > match.route->bodyLimit) body.resize(match.route->bodyLimit);
  request.body = std::move(body);
  const Handler& handler = match.route->handler;
  if (!handler.start) {
    handler.serve(w, request);
    return w;
  }
  // A handler that replies later: its reply is waited for here.
  std::promise<ResponseWriter> replied;
  std::future<ResponseWriter> answer = replied.get_future();
  // A second reply would make set_value throw, so only the first counts. The flag is shared with
  // the callback, so a late repeat still finds it after this function has returned and leaves the
  // promise alone.
  auto once = std::make_shared<std::once_flag>();
  handler.start(request, [&replied, once](ResponseWriter reply) {
    std::call_once(*once, [&] { replied.set_value(std::move(reply)); });
  });
  // Blocks without a time limit: a handler that never replies hangs the test.
  return answer.get();
}

}  // namespace orrelin::testing
