// Fakes of the front-end's seams (src/cli/api.h, console.h, interrupts.h) for unit tests of
// its commands and views: an API that plays scripted answers and records the calls, a
// console that records what is written and types scripted lines, and Ctrl-C that arrives on
// cue instead of from a keyboard. None of them waits on a clock.
#ifndef ORRELIN_TESTS_SUPPORT_CLI_FAKES_H_
#define ORRELIN_TESTS_SUPPORT_CLI_FAKES_H_

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/api.h"
#include "cli/console.h"
#include "cli/interrupts.h"

namespace orrelin::testing {

// Answers each route ("GET /api/job", "POST /api/cancel") from its own queue of scripted
// results; the last one of a queue answers every later call. A route without a script
// answers 404.
class FakeApi final : public cli::Api {
 public:
  void script(const std::string& route, Result<cli::ApiAnswer> answer);
  // Shorthand: status 200 with `body`.
  void answer(const std::string& route, std::string body) {
    script(route, cli::ApiAnswer{200, std::move(body)});
  }

  Result<cli::ApiAnswer> get(std::string_view path) override;
  Result<cli::ApiAnswer> post(std::string_view path, std::string_view body) override;

  // Every call so far: the route, and for a POST a blank and its body.
  const std::vector<std::string>& calls() const { return calls_; }
  int count(const std::string& route) const;
  // Runs after each call is recorded, before it is answered.
  std::function<void(const std::string& route)> onCall;

 private:
  Result<cli::ApiAnswer> next(const std::string& route);

  std::map<std::string, std::deque<Result<cli::ApiAnswer>>> scripts_;
  std::vector<std::string> calls_;
};

class FakeConsole final : public cli::Console {
 public:
  void out(std::string_view text) override { out_ += text; }
  void err(std::string_view text) override { err_ += text; }
  bool outIsTerminal() const override { return terminal; }
  std::size_t outWidth() const override { return width; }
  std::optional<std::string> readLine() override;

  const std::string& outText() const { return out_; }
  const std::string& errText() const { return err_; }

  bool terminal = false;
  std::size_t width = 80;
  std::deque<std::string> input;  // lines typed; the input ends after them
  int linesRead = 0;

 private:
  std::string out_;
  std::string err_;
};

// Ctrl-C arrives when a test calls press(); waitFor() never waits.
class FakeInterrupts final : public cli::Interrupts {
 public:
  void catchInterrupts() override { caught = true; }
  int count() const override { return count_; }
  void waitFor(std::chrono::milliseconds, int) override { ++waits; }
  // Counts one Ctrl-C when they are caught; otherwise it would have ended the process, which
  // a test may not let happen: that fails the test.
  void press();

  bool caught = false;
  int waits = 0;

 private:
  int count_ = 0;
};

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_CLI_FAKES_H_
