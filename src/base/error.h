// Error values: the one error vocabulary of the service.
//
// An Error is either "no error" (default-constructed) or a failure that carries one
// human-readable text and a kind. The text is what a user sees: texts of the service's own
// errors are shown word for word; texts of platform failures (errno, exit statuses, library
// errors) are worded once in base/. The kind is for callers that must tell failures apart
// (a busy job slot, a file that exists already, a cancelled run); nobody infers it from the
// text. Nothing in the service throws across a module boundary: failures travel as Error or
// Result<T> values.
#ifndef ORRELIN_BASE_ERROR_H_
#define ORRELIN_BASE_ERROR_H_

#include <optional>
#include <string>
#include <utility>

namespace orrelin {

enum class ErrorKind {
  kFailed,       // a failure no caller needs to tell apart from others
  kInvalid,      // the caller's input was refused
  kNotFound,     // a file, tool or record that does not exist
  kExists,       // something of that name exists already
  kBusy,         // another job is running
  kCanceled,     // the work's context was cancelled
  kDeadline,     // the work's context ran out of time
  kUnavailable,  // a resource of the system is exhausted (threads, descriptors, space)
};

class [[nodiscard]] Error {
 public:
  // No error.
  Error() = default;
  // No error, by name: what a step that succeeded returns (`return Error::none();`).
  static Error none() { return {}; }
  // A failure with the given text (which may be empty).
  explicit Error(std::string text) : text_(std::move(text)), failed_(true) {}
  Error(ErrorKind kind, std::string text) : text_(std::move(text)), kind_(kind), failed_(true) {}

  bool ok() const { return !failed_; }
  // True when this is a failure, so that `if (Error e = f()) ...` reads naturally.
  explicit operator bool() const { return failed_; }
  const std::string& text() const { return text_; }
  // kFailed for "no error" too; ask ok() first.
  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind kind) const { return failed_ && kind_ == kind; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::kFailed;
  bool failed_ = false;
};

// A value or the failure that prevented it. Exactly one of the two is present.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // `error` must be a failure.
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return value_.has_value(); }
  const Error& error() const { return error_; }

  // Only when ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace orrelin

#endif  // ORRELIN_BASE_ERROR_H_
