#pragma once

#include <cstddef>

#include "platform/base/Bytes.hpp"

namespace varnox {

// Bytes appended at the back and taken from the front, for the outgoing
// stream before it is cut into chunks and the incoming stream before it is
// cut into frames. Taking from the front moves nothing; the storage is
// compacted only once the taken part outweighs what is left, so its
// capacity is reused from one pass to the next.
class RudpByteQueue {
 public:
  std::size_t size() const { return bytes_.size() - head_; }
  bool empty() const { return size() == 0; }

  void append(ByteView bytes);
  // The first `count` bytes; count must not exceed size().
  ByteView front(std::size_t count) const;
  void consume(std::size_t count);

 private:
  Bytes bytes_;
  std::size_t head_ = 0;
};

}  // namespace varnox
