#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnox::platform {

// What one sender of the instance channel says, gathered as its bytes come
// in: its first line, without the line feed, when that line ends within
// `maxBytes`; nothing once it has said more than that without ending one.
// Bytes after the line feed are never looked at.
class InstanceLineReader {
 public:
  explicit InstanceLineReader(std::size_t maxBytes) : maxBytes_(maxBytes) {}

  struct Step {
    // Nothing more is to be read.
    bool done = false;
    // The line, when it ended in time.
    std::optional<std::string> line;
  };

  // The bytes that arrived next.
  Step add(std::string_view bytes);

 private:
  std::size_t maxBytes_;
  std::string buffer_;
};

}  // namespace varnox::platform
