// Reading the service's two start-up lines out of what it has written so far.
#ifndef ORRELIN_CLI_SERVICE_LINES_H_
#define ORRELIN_CLI_SERVICE_LINES_H_

#include <chrono>
#include <optional>
#include <string_view>

#include "cli/service_launch.h"

namespace orrelin::cli {

// How long a service may take to write its lines before it counts as hung.
inline constexpr std::chrono::seconds kServiceStartLimit{30};

// The base URL and the token once `output` holds two whole lines; nullopt before.
std::optional<ServiceLines> serviceLinesIn(std::string_view output);

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_SERVICE_LINES_H_
