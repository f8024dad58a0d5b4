/*
 * Turns an errno value into an Error: strerror supplies the wording and kindOf the kind, with
 * unlisted codes falling to kFailed.
 */
#include <errno.h>

#include <cstring>
#include <string>

#include "base/internal/os_error.h"

namespace orrelin {
namespace {

ErrorKind kindOf(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::kNotFound;
    case EEXIST:
      return ErrorKind::kExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EMFILE:
    case ENFILE:
    case EAGAIN:
    case ENOMEM:
      return ErrorKind::kUnavailable;
    default:
      return ErrorKind::kFailed;
  }
}

}  // namespace

Error osError(std::string_view operation, std::string_view subject, int code) {
  std::string text(operation);
  if (!subject.empty()) {
    text += ' ';
    text += subject;
  }
  text += ": ";
  text += std::strerror(code);
  return Error(kindOf(code), std::move(text));
}

Error lastOsError(std::string_view operation, std::string_view subject) {
  // errno is read here, before osError starts building its text, because the allocations and
  // strerror in there could change it.
  return osError(operation, subject, errno);
}

}  // namespace orrelin
