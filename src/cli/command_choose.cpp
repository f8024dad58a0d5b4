// orrelin choose FILE
#include <string>

#include "cli/api_records.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/visible_text.h"

namespace orrelin::cli {

int runChoose(Session& s, const std::string& path) {
  Result<std::string> body = postOk(s, "/api/choose", requestBody("path", path));
  if (!body.ok()) return fail(s, body.error());
  // As in runCatalog, --json passes the answer on undecoded, so decodeText's complaint can come up
  // only in the text form.
  if (s.json) {
    printAnswer(s, body.value());
    return kExitOk;
  }
  Result<std::string> chosen = decodeText(body.value(), "path");
  if (!chosen.ok()) return fail(s, chosen.error());
  // Shows the path from the service's answer, not the argument the user typed.
  s.console.out("Выбран IPSW: " + visible(chosen.value()) + "\n");
  return kExitOk;
}

}  // namespace orrelin::cli
