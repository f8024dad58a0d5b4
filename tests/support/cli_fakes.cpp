/*
 * Plays scripted API answers, typed lines and Ctrl-C presses to the front-end's code. A request is
 * recorded first, then onCall runs, then the answer is looked up, so a hook can still script the
 * answer to the very call that triggered it.
 */
#include "support/cli_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orrelin::testing {

void FakeApi::script(const std::string& route, Result<cli::ApiAnswer> answer) {
  scripts_[route].push_back(std::move(answer));
}

Result<cli::ApiAnswer> FakeApi::next(const std::string& route) {
  if (onCall) onCall(route);
  const auto found = scripts_.find(route);
  if (found == scripts_.end() || found->second.empty()) {
    return cli::ApiAnswer{404, "404 page not found\n"};
  }
  auto& queue = found->second;
  // Copied, not moved, because the last answer stays in the queue. With A and B scripted, the
  // calls get A, B, B and so on.
  Result<cli::ApiAnswer> answer = queue.front();
  if (queue.size() > 1) queue.pop_front();
  return answer;
}

Result<cli::ApiAnswer> FakeApi::get(std::string_view path) {
  const std::string route = "GET " + std::string(path);
  calls_.push_back(route);
  return next(route);
}

Result<cli::ApiAnswer> FakeApi::post(std::string_view path, std::string_view body) {
  const std::string route = "POST " + std::string(path);
  calls_.push_back(route + " " + std::string(body));
  return next(route);
}

int FakeApi::count(const std::string& route) const {
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [&](const std::string& c) {
    // The blank keeps longer routes out: "POST /api/job" counts "POST /api/job {}" but not "POST
    // /api/jobs {}".
    return c == route || c.starts_with(route + " ");
  }));
}

std::optional<std::string> FakeConsole::readLine() {
  ++linesRead;
  if (input.empty()) return std::nullopt;
  std::string line = input.front();
  input.pop_front();
  return line;
}

void FakeInterrupts::press() {
  if (!caught) {
    ADD_FAILURE() << "Ctrl-C came before the command caught it: the process would have ended";
    return;
  }
  ++count_;
}

}  // namespace orrelin::testing
