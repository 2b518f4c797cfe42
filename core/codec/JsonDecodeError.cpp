/*
 * Builds an error's path from the inside out, each holder of the bad value adding its own key in
 * front while the reason stays the same.
 */
#include "core/codec/JsonDecodeError.hpp"

namespace varnox {
namespace {

std::string describe(const std::string& path, const std::string& reason) {
  return path.empty() ? reason : path + ": " + reason;
}

}  // namespace

JsonDecodeError::JsonDecodeError(std::string path, std::string reason)
    : std::runtime_error(describe(path, reason)), path_(std::move(path)), reason_(std::move(reason)) {}

JsonDecodeError JsonDecodeError::under(std::string_view key) const {
  std::string path(key);
  if (!path_.empty()) {
    // "last_seen_ms" under "[2]" gets a dot, but "[2].last_seen_ms" under "devices" does not,
    // which gives "devices[2].last_seen_ms".
    if (path_.front() != '[') path += '.';
    path += path_;
  }
  return JsonDecodeError(std::move(path), reason_);
}

}  // namespace varnox
