/*
 * Lets queued bytes be viewed in place and released by advancing a start offset.
 */
#include "transport/rudp/RudpByteQueue.hpp"

#include "platform/base/Check.hpp"

namespace varnox {

void RudpByteQueue::append(ByteView bytes) {
  // With 10 bytes stored and 6 taken, the 4 left move to the front, so a move never exceeds what
  // is dropped.
  if (head_ > 0 && head_ >= size()) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  varnox::append(bytes_, bytes);
}

ByteView RudpByteQueue::front(std::size_t count) const {
  VARNOX_CHECK(count <= size());
  return ByteView(bytes_).subspan(head_, count);
}

void RudpByteQueue::consume(std::size_t count) {
  VARNOX_CHECK(count <= size());
  head_ += count;
  if (head_ == bytes_.size()) {
    bytes_.clear();
    head_ = 0;
  }
}

}  // namespace varnox
