// Failures of the operating system, worded once: "<operation> <what>: <the system's text>",
// with the kind that the failure means (a missing file is kNotFound, an existing one
// kExists, a full disk or an exhausted limit kUnavailable). Implemented per platform
// (os_error_posix.cpp).
#ifndef ORRELIN_BASE_INTERNAL_OS_ERROR_H_
#define ORRELIN_BASE_INTERNAL_OS_ERROR_H_

#include <string_view>

#include "base/error.h"

namespace orrelin {

// `code` is errno on POSIX and a GetLastError() value on Windows. `subject` may be empty
// (then the text is "<operation>: <the system's text>").
Error osError(std::string_view operation, std::string_view subject, int code);

// The same for the calling thread's last failure (errno / GetLastError()).
Error lastOsError(std::string_view operation, std::string_view subject);

}  // namespace orrelin

#endif  // ORRELIN_BASE_INTERNAL_OS_ERROR_H_
