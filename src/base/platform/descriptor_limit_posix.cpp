/*
 * Lifts the soft limit with setrlimit and keeps the earlier value in one atomic, which
 * originalDescriptorLimit() reads.
 */
#include <sys/resource.h>

#include <atomic>

#include "base/platform/descriptor_limit.h"

namespace orrelin {
namespace {

// 0 while the limit was not changed.
std::atomic<std::uint64_t> original{0};

}  // namespace

std::optional<std::uint64_t> raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  // With both limits equal nothing is stored, so a second call keeps the value that the first one
  // saved.
  if (limit.rlim_cur != limit.rlim_max) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) {
      original.store(before);
    } else {
      // The struct still holds the refused value; the result below must be the limit in force.
      limit.rlim_cur = before;
    }
  }
  if (limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::optional<std::uint64_t> originalDescriptorLimit() {
  const std::uint64_t before = original.load();
  if (before == 0) return std::nullopt;
  return before;
}

}  // namespace orrelin
