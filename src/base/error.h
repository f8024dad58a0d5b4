// Error values: the one error vocabulary of the service.
//
// An Error is either "no error" (default-constructed) or a failure that carries one
// human-readable text. Texts of the service's own errors are shown to the user word for
// word; texts of platform failures (errno, exit statuses, library errors) are worded once
// in base/. Nothing in the service throws across a module boundary: failures travel as
// Error or Result<T> values.
#ifndef ORRELIN_BASE_ERROR_H_
#define ORRELIN_BASE_ERROR_H_

#include <optional>
#include <string>
#include <utility>

namespace orrelin {

class [[nodiscard]] Error {
 public:
  // No error.
  Error() = default;
  // A failure with the given text (which may be empty).
  explicit Error(std::string text) : text_(std::move(text)), failed_(true) {}

  bool ok() const { return !failed_; }
  // True when this is a failure, so that `if (Error e = f()) ...` reads naturally.
  explicit operator bool() const { return failed_; }
  const std::string& text() const { return text_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string text_;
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
