/*
 * Builds the model-name table in one pass over the tool's output, splitting lines into words and
 * dropping those that name no watch.
 */
#include "catalog/device_names.h"

#include <vector>

#include "base/text.h"

namespace orrelin {

std::map<std::string, std::string, std::less<>> deviceNames(std::string_view output) {
  constexpr std::size_t kNameField = 4;
  std::map<std::string, std::string, std::less<>> names;
  for (const std::string_view line : splitLines(output)) {
    const std::vector<std::string_view> fields = splitWords(line);
    // The size test comes first, so that fields[0] is not read for a blank line.
    if (fields.size() <= kNameField || !fields[0].starts_with("Watch")) continue;
    std::string name(fields[kNameField]);
    for (std::size_t i = kNameField + 1; i < fields.size(); ++i) {
      name += ' ';
      name += fields[i];
    }
    names[std::string(fields[0])] = std::move(name);
  }
  return names;
}

}  // namespace orrelin
