#pragma once

#include <optional>
#include <system_error>
#include <utility>

#include "platform/base/Check.hpp"

namespace varnox::platform {

// The system's errno as an error code.
inline std::error_code sysError(int errnoValue) { return {errnoValue, std::system_category()}; }

// The outcome of a system call that yields a value: the value, or the errno
// it failed with. Platform calls never throw; an operation without a value
// returns a plain std::error_code (empty on success).
template <typename T>
class SysResult {
 public:
  SysResult(T value) : value_(std::move(value)) {}
  SysResult(std::error_code error) : error_(error) { VARNOX_CHECK(error); }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  std::error_code error() const { return error_; }

  T& value() & {
    VARNOX_CHECK(ok());
    return *value_;
  }
  T&& value() && {
    VARNOX_CHECK(ok());
    return std::move(*value_);
  }
  T* operator->() { return &value(); }
  T& operator*() { return value(); }

 private:
  std::optional<T> value_;
  std::error_code error_;
};

}  // namespace varnox::platform
