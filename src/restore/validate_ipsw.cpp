/*
 * Runs the restore tool on an IPSW and searches its printed list of models for the wanted one,
 * with validateIPSW() getting the text and checkSupportedProductTypes() judging it.
 */
#include "restore/validate_ipsw.h"

#include "base/text.h"
#include "device/device_tools.h"

namespace orrelin {

const RE2& supportedProductTypesPattern() {
  // `\s*` can cross line feeds but `.+` stops at one, so a list left empty on its own line is
  // taken from the next line with text.
  static const RE2 pattern(R"((?m)^Supported Product Types:\s*(.+)$)");
  return pattern;
}

Error checkSupportedProductTypes(std::string_view infoOutput, std::string_view productType) {
  const re2::StringPiece input(infoOutput.data(), infoOutput.size());
  re2::StringPiece captured;
  if (!RE2::PartialMatch(input, supportedProductTypesPattern(), &captured)) {
    return Error(kNoSupportedModels);
  }
  // Still points into `infoOutput`; nothing is copied.
  const std::string_view supported(captured.data(), captured.size());
  for (std::string_view word : splitWords(supported)) {
    if (word == productType) return Error::none();
  }
  return Error(formatMessage(kIpswLacksModel, productType));
}

Error validateIPSW(const ToolRunner& tools, const Context& context, const std::string& ipsw,
                   const std::string& productType) {
  const ToolOutput info = tools.runTool(context, kIdevicerestore, {"--ipsw-info", ipsw});
  if (info.error) return Error(formatMessage(kIpswCheckFailed, trimSpace(info.output)));
  return checkSupportedProductTypes(info.output, productType);
}

}  // namespace orrelin
