#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace varnox {

// A JSON value that does not have the shape a record requires. The message
// names the path to the offending value ("devices[2].last_seen_ms: expected an
// integer") for logs and tests; nothing shows it to the user.
class JsonDecodeError : public std::runtime_error {
 public:
  explicit JsonDecodeError(std::string reason) : JsonDecodeError(std::string(), std::move(reason)) {}

  // The same error seen from the key (or "[index]") that holds the value.
  JsonDecodeError under(std::string_view key) const;

  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  JsonDecodeError(std::string path, std::string reason);

  std::string path_;
  std::string reason_;
};

}  // namespace varnox
