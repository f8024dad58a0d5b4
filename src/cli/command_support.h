// What the commands share: calling a route and taking its answer only when it is 200,
// reporting a failure in the form the session asks for, and the JSON document of several
// answers.
#ifndef ORRELIN_CLI_COMMAND_SUPPORT_H_
#define ORRELIN_CLI_COMMAND_SUPPORT_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli/api.h"
#include "cli/session.h"

namespace orrelin::cli {

// The answer's body when the service answered 200; otherwise an error with the service's
// error text (kind kFailed), or the API's own error (kUnavailable) when nothing came.
Result<std::string> getOk(Session& s, std::string_view path);
Result<std::string> postOk(Session& s, std::string_view path, std::string_view body);

// Reports `e` and returns the exit status: its text on standard error and, with --json, the
// document {"error": text} on standard output; kExitNoService for kUnavailable, else
// kExitFailed. The text is shown with its control characters made visible (visible_text.h).
int fail(Session& s, const Error& e);

// Writes a JSON document (an answer of the service, which ends in a line feed, or one made
// here) as the command's document on standard output, with one closing line feed and every
// control character in its strings in JSON's escaped form (visible_text.h), C1 included.
void printAnswer(Session& s, std::string_view body);

// An object whose members are answers of the service: {"download":{...},"job":{...}}.
class AnswerDocument {
 public:
  void add(std::string key, std::string_view answer);
  // The document with one closing line feed.
  std::string text() const;

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_COMMAND_SUPPORT_H_
