#pragma once
// Success-or-error values returned by every shell request that may fail.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace shell {

class [[nodiscard]] Status {
 public:
  static Status success() { return Status(); }
  static Status failure(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // The error text; empty on success.
  const std::string& message() const {
    static const std::string none;
    return error_ ? *error_ : none;
  }

 private:
  Status() = default;
  explicit Status(std::string message) : error_(std::move(message)) {}
  std::optional<std::string> error_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit success
  static Result failure(std::string message) {
    Result r;
    r.error_ = std::move(message);
    return r;
  }
  // Carries a failed Status over into a Result of another type.
  static Result failure(const Status& status) { return failure(status.message()); }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Reading the value of a failed result is a programming error: it ends
  // the process with the result's message instead of reading an empty value.
  const T& value() const { return checked(); }
  T& value() { return checked(); }
  const T& operator*() const { return checked(); }
  T& operator*() { return checked(); }
  const T* operator->() const { return &checked(); }
  T* operator->() { return &checked(); }
  const std::string& message() const { return error_; }
  Status status() const { return ok() ? Status::success() : Status::failure(error_); }

 private:
  Result() = default;
  const T& checked() const {
    if (!value_) {
      std::fprintf(stderr, "value of a failed result read: %s\n", error_.c_str());
      std::abort();
    }
    return *value_;
  }
  T& checked() { return const_cast<T&>(std::as_const(*this).checked()); }
  std::optional<T> value_;
  std::string error_;
};

}  // namespace shell
