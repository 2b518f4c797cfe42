/*
 * Buffers the bytes it is given until a line feed or the size limit settles the result.
 */
#include "platform/ui-bridge/InstanceLineReader.hpp"

namespace varnox::platform {

InstanceLineReader::Step InstanceLineReader::add(std::string_view bytes) {
  buffer_.append(bytes);
  std::size_t end = buffer_.find('\n');
  if (end != std::string::npos) {
    Step step{true, std::nullopt};
    // With a limit of 4, "abcd" and a line feed gives "abcd", but "abcde" gives no line.
    if (end <= maxBytes_) step.line = buffer_.substr(0, end);
    return step;
  }
  return Step{buffer_.size() > maxBytes_, std::nullopt};
}

}  // namespace varnox::platform
