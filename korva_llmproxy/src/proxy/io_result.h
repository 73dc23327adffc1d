// The result of a proxy operation that can fail with an I/O-style error: an
// error kind (an errno value) and the text that callers log or pass on.
#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace korva {

struct IoError {
  std::error_code kind;
  std::string message;

  static IoError other(std::string message) {
    return {std::make_error_code(std::errc::io_error), std::move(message)};
  }
  static IoError invalid_data(std::string message) {
    return {std::make_error_code(std::errc::invalid_argument), std::move(message)};
  }
};

template <typename T>
class IoResult {
 public:
  IoResult(T value) : value_(std::move(value)) {}
  IoResult(IoError error) : value_(std::move(error)) {}

  bool ok() const { return value_.index() == 0; }
  T& value() { return std::get<0>(value_); }
  const T& value() const { return std::get<0>(value_); }
  const IoError& error() const { return std::get<1>(value_); }

 private:
  std::variant<T, IoError> value_;
};

}  // namespace korva
