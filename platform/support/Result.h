// A value or an error that the caller must look at, and the one error type of the program.
#pragma once

#include "platform/support/Assert.h"

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace support {

// Where an error comes from, so that its number is read in its own space: the store's numbers
// are the ones people see in "Error 3050: ..." and the retry policy tests; an I/O error's number
// is the errno value the system gave.
enum class ErrorKind : unsigned char {
  Store,         // the experiment database; number: one of store::errors
  Io,            // a file, folder or device of the system; number: the errno value
  Configuration, // the settings file or the experiment's configuration cannot be used
  Usage,         // a request the program cannot follow (a command line, an option)
  Format,        // a file that reads but does not hold what it should (a picture, a CSV)
  Other,         // anything else a tool reports: a pilot run that did not end, nothing to draw
};

// The numbers of the kinds that have no number space of their own.
namespace codes {
// A configuration error ends a program with this exit status, so its number is the same.
inline constexpr int Configuration = 2;
inline constexpr int Usage = 2;        // the exit status of a command line the tool cannot follow
inline constexpr int Failed = 1;       // anything else a tool reports; its exit status
inline constexpr int BadPicture = 321; // a picture file that cannot be read or written
} // namespace codes

// An error: its kind, a number in the kind's space and a message for the person at the screen.
// A bare {number, message} is a store error, which is what most errors of the program are.
struct Error {
  int number = 0;
  std::string message;
  ErrorKind kind = ErrorKind::Store;

  static Error store(int number, std::string message) {
    return {number, std::move(message), ErrorKind::Store};
  }
  static Error io(int errnoValue, std::string message) {
    return {errnoValue, std::move(message), ErrorKind::Io};
  }
  static Error configuration(std::string message) {
    return {codes::Configuration, std::move(message), ErrorKind::Configuration};
  }
  static Error usage(std::string message) {
    return {codes::Usage, std::move(message), ErrorKind::Usage};
  }
  static Error format(int number, std::string message) {
    return {number, std::move(message), ErrorKind::Format};
  }
  static Error other(std::string message) {
    return {codes::Failed, std::move(message), ErrorKind::Other};
  }
  // The same error told with more in front of its message: "table: message".
  Error within(const std::string &where) const { return {number, where + message, kind}; }

  // Whether this is the store's error `storeNumber`; an errno of the same value is not.
  bool isStore(int storeNumber) const { return kind == ErrorKind::Store && number == storeNumber; }
};

template <typename T> class [[nodiscard]] Result {
public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T &value() {
    VENTORA_ASSERT(ok(), "value() of a failed result");
    return std::get<0>(v_);
  }
  const T &value() const {
    VENTORA_ASSERT(ok(), "value() of a failed result");
    return std::get<0>(v_);
  }
  T &operator*() { return value(); }
  T *operator->() { return &value(); }
  const Error &error() const {
    VENTORA_ASSERT(!ok(), "error() of a successful result");
    return std::get<1>(v_);
  }
  // The value, moved out; for TRY_ASSIGN.
  T release() { return std::move(value()); }

private:
  std::variant<T, Error> v_;
};

struct Ok {};
// A result without a value.
using Status = Result<Ok>;
inline Status success() {
  return Ok{};
}

} // namespace support

// Hands a failure of `expr` (a Result or Status) on to the caller, which must itself return a
// Result or Status; on success goes on. For the `if (!r) return r.error();` of every layer.
#define VENTORA_TRY(expr)                                                                          \
  do {                                                                                             \
    if (auto ventora_try_ = (expr); !ventora_try_)                                                 \
      return ventora_try_.error();                                                                 \
  } while (false)

#define VENTORA_TRY_CAT2(a, b) a##b
#define VENTORA_TRY_CAT(a, b) VENTORA_TRY_CAT2(a, b)
// `VENTORA_TRY_ASSIGN(auto db, Open(...));` declares (or assigns) the value of a successful
// result, and hands a failure on to the caller as VENTORA_TRY does.
#define VENTORA_TRY_ASSIGN(target, expr)                                                           \
  VENTORA_TRY_ASSIGN_IMPL(VENTORA_TRY_CAT(ventora_result_, __LINE__), target, expr)
#define VENTORA_TRY_ASSIGN_IMPL(result, target, expr)                                              \
  auto result = (expr);                                                                            \
  if (!result)                                                                                     \
    return result.error();                                                                         \
  target = result.release()
