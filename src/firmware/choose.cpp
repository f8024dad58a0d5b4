/*
 * Sets the selected IPSW from a path in a JSON request. The path is normalised, then checked for
 * its extension and then on disk; a failed step answers 400 and leaves the earlier selection as it
 * was.
 */
#include "firmware/choose.h"

#include <map>

#include "base/file.h"
#include "base/json_decode.h"
#include "base/text.h"
#include "service/app.h"

namespace orrelin {
namespace {

struct ChooseRequest {
  std::string path;
};
std::vector<json::Field> jsonFields(ChooseRequest& r) { return {json::field("path", r.path)}; }
[[maybe_unused]] constexpr std::string_view jsonTypeName(const ChooseRequest*) {
  return "chooseRequest";
}

}  // namespace

std::string normalizeChosenPath(std::string_view path) {
  // Blanks go first, or they would hide the quotes from the loops below.
  path = trimSpace(path);
  while (!path.empty() && path.front() == '"') path.remove_prefix(1);
  while (!path.empty() && path.back() == '"') path.remove_suffix(1);
  return std::string(path);
}

bool hasIpswExtension(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/' || c == '\\') return false;
    // The last dot decides: "w.ipsw.part" compares ".part" and fails.
    if (c == '.') return equalFold(path.substr(i - 1), ".ipsw");
  }
  return false;
}

void App::chooseIPSW(ResponseWriter& w, Request& r) {
  ChooseRequest request;
  if (Error e = json::decode(r.body, request)) {
    respondError(w, e, 400);
    return;
  }
  const std::string path = normalizeChosenPath(request.path);
  if (!hasIpswExtension(path)) {
    respondError(w, Error(kNotAnIpsw), 400);
    return;
  }
  if (!isExistingNonDirectory(path)) {
    respondError(w, Error(kIpswNotFound), 400);
    return;
  }
  {
    // Held for the assignment only, not while the answer is written.
    std::lock_guard lock(mu);
    selectedIPSW = path;
  }
  writeJSON(w, std::map<std::string, std::string>{{"path", path}});
}

}  // namespace orrelin
