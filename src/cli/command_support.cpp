/*
 * Turns calls to the service into a body or an Error, and writes either one out for the commands.
 * A command takes the body from getOk or postOk, and on an Error returns the exit status from
 * fail, which has already written the message. JSON documents leave through printAnswer, which
 * ends them in one line feed whatever the body ended in.
 */
#include "cli/command_support.h"

#include "base/json/writer.h"
#include "base/text.h"
#include "cli/api_records.h"
#include "cli/exit_codes.h"
#include "cli/visible_text.h"

namespace orrelin::cli {
namespace {

// The call's own error is passed on whole, so fail can still see kUnavailable; a refusing status
// becomes a new Error made from the status and the body.
Result<std::string> okBody(Result<ApiAnswer> answer) {
  if (!answer.ok()) return answer.error();
  if (!answer->ok()) return Error(errorText(answer->status, answer->body));
  return std::move(answer->body);
}

}  // namespace

Result<std::string> getOk(Session& s, std::string_view path) { return okBody(s.api.get(path)); }

Result<std::string> postOk(Session& s, std::string_view path, std::string_view body) {
  return okBody(s.api.post(path, body));
}

int fail(Session& s, const Error& e) {
  s.console.err(visible(e.text(), TextForm::kLines) + "\n");
  if (s.json) {
    json::Writer w;
    w.beginObject();
    w.key("error");
    w.string(e.text());
    w.endObject();
    printAnswer(s, w.text());
  }
  return e.is(ErrorKind::kUnavailable) ? kExitNoService : kExitFailed;
}

void printAnswer(Session& s, std::string_view body) {
  s.console.out(visible(trimSpace(body), TextForm::kJson) + "\n");
}

void AnswerDocument::add(std::string key, std::string_view answer) {
  members_.emplace_back(std::move(key), std::string(trimSpace(answer)));
}

std::string AnswerDocument::text() const {
  json::Writer w;
  w.beginObject();
  for (const auto& [key, answer] : members_) {
    w.key(key);
    // Spliced in as it stands, so the answer must already be valid JSON; string() would quote it.
    w.raw(answer);
  }
  w.endObject();
  return std::move(w).finish();
}

}  // namespace orrelin::cli
