// The process's limit on open descriptors (sockets, pipes, files). Implemented per platform
// (descriptor_limit_posix.cpp, descriptor_limit_win.cpp).
//
// On POSIX the soft limit (RLIMIT_NOFILE) is often far below the hard one (1024 against
// hundreds of thousands), and a service that keeps connections runs out of descriptors long
// before the system would let it. Like Go's runtime, start-up lifts the soft limit to the
// hard one, and the device tools are started with the soft limit the process was given,
// since programs written for it (select() watches no descriptor beyond FD_SETSIZE) may break
// with more. Windows has no such limit on sockets and handles: nothing to raise.
#ifndef ORRELIN_BASE_PLATFORM_DESCRIPTOR_LIMIT_H_
#define ORRELIN_BASE_PLATFORM_DESCRIPTOR_LIMIT_H_

#include <cstdint>
#include <optional>

namespace orrelin {

// Raises the soft limit to the hard one where the platform has such a limit; a failure
// leaves the limit as it was. Returns the soft limit in force afterwards; nullopt where
// there is none (Windows), it is unlimited, or it cannot be read. Call once, at start-up,
// before any thread starts.
std::optional<std::uint64_t> raiseDescriptorLimit();

// The soft limit the process was started with, once raiseDescriptorLimit() changed it (child
// processes get it back); nullopt otherwise. May be called from any thread.
std::optional<std::uint64_t> originalDescriptorLimit();

}  // namespace orrelin

#endif  // ORRELIN_BASE_PLATFORM_DESCRIPTOR_LIMIT_H_
