#include "base/platform/descriptor_limit.h"

namespace orrelin {

// Sockets and handles have no per-process limit of this kind on Windows.
std::optional<std::uint64_t> raiseDescriptorLimit() { return std::nullopt; }

std::optional<std::uint64_t> originalDescriptorLimit() { return std::nullopt; }

}  // namespace orrelin
