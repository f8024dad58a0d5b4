/*
 * Finds the service executable next to the running one, and takes the two start-up lines out of
 * the output gathered so far. The launchers call serviceLinesIn again as that output grows, until
 * it yields a value.
 */
#include "cli/service_launch.h"

#include "base/platform/system_dirs.h"
#include "cli/service_lines.h"

namespace orrelin::cli {

Result<std::filesystem::path> serviceBesideUs() {
  Result<std::filesystem::path> dir = executableDir();
  if (!dir.ok()) return Error(ErrorKind::kUnavailable, dir.error().text());
  return dir.value() / (std::string("orrelin-service") + executableSuffix());
}

std::optional<ServiceLines> serviceLinesIn(std::string_view output) {
  const std::size_t first = output.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = output.find('\n', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto line = [](std::string_view text) {
    // A line may end in CR LF; the CR must not become part of the URL or the token.
    if (text.ends_with('\r')) text.remove_suffix(1);
    return std::string(text);
  };
  return ServiceLines{line(output.substr(0, first)),
                      line(output.substr(first + 1, second - first - 1))};
}

}  // namespace orrelin::cli
