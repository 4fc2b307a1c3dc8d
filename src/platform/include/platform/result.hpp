#pragma once
// Failures as values. Every fallible operation of the platform and the program returns a
// Result<T>: its value, or an Error with a code and a message. A Result must be looked at; a
// caller that means to ignore one writes `(void)call();`.
//
// There is deliberately no conversion to bool: for a Result<bool> it would answer "did the call
// work", which reads like the value in an `if`. Ask `ok()`.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zel::platform {

enum class Errc {
  Failed,       // anything not listed below
  Cancelled,    // the caller cancelled the operation
  TimedOut,     // the operation's time limit passed
  Unavailable,  // a service or peer could not be reached
  Refused,      // the peer answered and refused (an HTTP 401/403, a locked keychain item)
  NotFound,     // the thing asked for does not exist
  Invalid,      // an argument or an answer that does not have the required form
  TooLarge,     // an answer over its size limit
  Closed,       // the object the operation needs is gone (a destroyed window, a stopped worker)
};

struct Error {
  Errc code = Errc::Failed;
  std::string message;
};

inline Error error(Errc code, std::string message) {
  return Error{code, std::move(message)};
}

// A value of T, or an error of E: an Error, or a small enum of a feature whose callers choose by
// a kind of their own.
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return std::get<1>(v_); }
  Errc code() const requires std::is_same_v<E, Error> { return ok() ? Errc::Failed : error().code; }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

// The result of an operation that yields nothing but may fail.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  const Error& error() const { return error_; }
  Errc code() const { return error_.code; }

 private:
  Error error_;
  bool failed_ = false;
};

inline Result<void> ok() {
  return {};
}

}  // namespace zel::platform
