// Asking the restore tool whether an IPSW is made for a watch model.
#ifndef ORRELIN_RESTORE_VALIDATE_IPSW_H_
#define ORRELIN_RESTORE_VALIDATE_IPSW_H_

#include <string>
#include <string_view>

#include <re2/re2.h>

#include "base/context.h"
#include "base/error.h"
#include "device/tool_runner.h"

namespace orrelin {

inline constexpr const char* kIpswCheckFailed = "IPSW не прошёл проверку: %s";
inline constexpr const char* kNoSupportedModels = "в IPSW не указаны поддерживаемые модели";
inline constexpr const char* kIpswLacksModel = "IPSW не содержит модель %s";

// "(?m)^Supported Product Types:\s*(.+)$", compiled once on first use.
const RE2& supportedProductTypesPattern();

// Judges the output of "idevicerestore --ipsw-info": no error when the first supported-types
// line lists `productType` (byte for byte); else the text for the user.
Error checkSupportedProductTypes(std::string_view infoOutput, std::string_view productType);

// Runs "idevicerestore --ipsw-info <ipsw>" (the IPSW in its tool-argument form) within
// `context` and judges its output. A run that fails (the tool's exit status, a missing tool,
// the context ending) gives "IPSW не прошёл проверку: <what the tool printed>"; otherwise
// as checkSupportedProductTypes. Every error text is for the user.
Error validateIPSW(const ToolRunner& tools, const Context& context, const std::string& ipsw,
                   const std::string& productType);

}  // namespace orrelin

#endif  // ORRELIN_RESTORE_VALIDATE_IPSW_H_
