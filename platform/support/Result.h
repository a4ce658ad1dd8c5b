// A value or an error that the caller must look at.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace support {

// An error with a number chosen by meaning and a message for the person at the screen.
struct Error {
  int number = 0;
  std::string message;
};

template <typename T> class [[nodiscard]] Result {
public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T &value() {
    assert(ok() && "value() of a failed result");
    return std::get<0>(v_);
  }
  const T &value() const {
    assert(ok() && "value() of a failed result");
    return std::get<0>(v_);
  }
  T &operator*() { return value(); }
  T *operator->() { return &value(); }
  const Error &error() const {
    assert(!ok() && "error() of a successful result");
    return std::get<1>(v_);
  }

private:
  std::variant<T, Error> v_;
};

struct Ok {};
// A result without a value.
using Status = Result<Ok>;
inline Status success() { return Ok{}; }

} // namespace support
