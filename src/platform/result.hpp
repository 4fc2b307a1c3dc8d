#pragma once
// Failures as values: an operation returns its value or an Error with a message.
#include <string>
#include <utility>
#include <variant>

namespace zel::platform {

struct Error {
  std::string message;
};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

struct Done {};
// The result of an operation that yields nothing but may fail.
using Status = Result<Done>;
inline Status ok() {
  return Done{};
}

}  // namespace zel::platform
