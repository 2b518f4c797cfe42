/*
 * Reads many datagrams with one recvmmsg call into slots set up once. The constructor points each
 * message header at its own buffer, source and, when asked, control space; receive resets what the
 * kernel overwrote and fills the slots again, and indexing decodes one of them into a Datagram.
 * The headers keep raw pointers into the vectors, so those may not be resized afterwards.
 */
#include "platform/net/UdpReceiveBatch.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/Check.hpp"
#include "platform/net/SocketAddressConversion.hpp"

namespace varnox::platform {

UdpReceiveBatch::UdpReceiveBatch(std::size_t capacity, std::size_t datagramBytes, Destinations destinations)
    : datagramBytes_(datagramBytes),
      storage_(capacity * datagramBytes),
      parts_(capacity),
      sources_(capacity),
      controls_(destinations == Destinations::recorded ? capacity : 0),
      headers_(capacity) {
  VARNOX_CHECK(capacity > 0 && datagramBytes > 0);
  for (std::size_t i = 0; i < capacity; ++i) {
    // Slots lie end to end: with 2048 bytes each, slot 3 starts at byte 6144.
    parts_[i] = {storage_.data() + i * datagramBytes, datagramBytes};
    headers_[i].msg_hdr.msg_iov = &parts_[i];
    headers_[i].msg_hdr.msg_iovlen = 1;
    headers_[i].msg_hdr.msg_name = &sources_[i];
    if (!controls_.empty()) headers_[i].msg_hdr.msg_control = controls_[i].bytes;
  }
}

SysResult<std::size_t> UdpReceiveBatch::receive(int fd) { return receive(fd, capacity()); }

SysResult<std::size_t> UdpReceiveBatch::receive(int fd, std::size_t most) {
  VARNOX_CHECK(most > 0);
  // A failed receive thus leaves no datagram that could be indexed.
  size_ = 0;
  // The kernel writes back the length of each source address and the flags.
  for (std::size_t i = 0; i < headers_.size(); ++i) {
    headers_[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    // The kernel shrinks this to the length it used, so a stale value could leave too little room
    // for the next address.
    headers_[i].msg_hdr.msg_controllen = controls_.empty() ? 0 : sizeof(Control::bytes);
    headers_[i].msg_hdr.msg_flags = 0;
    headers_[i].msg_len = 0;
    // Keeps a source left by an earlier call from being taken for a new one.
    sources_[i].sin_family = AF_UNSPEC;
  }
  auto count = static_cast<unsigned int>(std::min(most, headers_.size()));
  int got = ::recvmmsg(fd, headers_.data(), count, 0, nullptr);
  if (got < 0) return sysError(errno);
  size_ = static_cast<std::size_t>(got);
  return size_;
}

UdpReceiveBatch::Datagram UdpReceiveBatch::operator[](std::size_t index) const {
  VARNOX_CHECK(index < size_);
  Datagram datagram;
  const msghdr& message = headers_[index].msg_hdr;
  datagram.bytes = ByteView(storage_.data() + index * datagramBytes_, headers_[index].msg_len);
  // When cut, msg_len is the stored length, not the one sent.
  datagram.truncated = (message.msg_flags & MSG_TRUNC) != 0;
  if (sources_[index].sin_family == AF_INET) datagram.from = fromSockaddr(sources_[index]);
  if (controls_.empty()) return datagram;
  for (const cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr;
       part = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(part))) {
    if (part->cmsg_level != IPPROTO_IP || part->cmsg_type != IP_PKTINFO) continue;
    in_pktinfo info{};
    std::memcpy(&info, CMSG_DATA(part), sizeof(info));
    datagram.to = ntohl(info.ipi_addr.s_addr);
  }
  return datagram;
}

}  // namespace varnox::platform
