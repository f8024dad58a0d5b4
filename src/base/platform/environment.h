// The process's environment variables as UTF-8 text. Implemented per platform
// (environment_posix.cpp; environment_win.cpp reads the UTF-16 environment, not the C
// runtime's code-page copy).
#ifndef ORRELIN_BASE_PLATFORM_ENVIRONMENT_H_
#define ORRELIN_BASE_PLATFORM_ENVIRONMENT_H_

#include <string>

namespace orrelin {

// The variable's value; empty when it is not set. Thread-safe as long as nobody changes the
// environment meanwhile.
std::string environmentVariable(const char* name);

}  // namespace orrelin

#endif  // ORRELIN_BASE_PLATFORM_ENVIRONMENT_H_
