/*
 * Checks the lower networking pieces without an event loop: the socket calls, the batched receive,
 * the resolver, the address text and the interface list. The sockets do not block and everything
 * runs on one thread, so a test sends over loopback and reads at once, and an empty socket shows
 * as a would-block error instead of a hang. Mind the two senses of the results: an error_code is
 * false on success, while a SysResult is true.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/net/InterfaceEnumerator.hpp"
#include "platform/net/Ipv4Resolver.hpp"
#include "platform/net/UdpReceiveBatch.hpp"
#include "platform/net/UdpSocket.hpp"

namespace varnox::platform {
namespace {

// The address is the loopback one although the socket is bound by bindAny; a socket bound to every
// address is reached there as well.
struct Bound {
  UniqueFd fd;
  std::uint16_t port = 0;
  Ipv4SocketAddress address() const { return Ipv4SocketAddress::loopback(port); }
};

// The port is read after the bind, as the system assigns it only then.
Bound boundSocket() {
  Bound out;
  out.fd = udp::create().value();
  EXPECT_FALSE(udp::bindAny(out.fd.get()));
  EXPECT_FALSE(udp::setNonBlocking(out.fd.get()));
  out.port = udp::localPort(out.fd.get()).value();
  return out;
}

TEST(UdpSocketTest, SendsAndReceivesWithTheSourceAddress) {
  Bound a = boundSocket();
  Bound b = boundSocket();
  EXPECT_NE(a.port, 0);
  EXPECT_TRUE(udp::isNonBlocking(a.fd.get()).value());

  std::uint8_t buffer[4];
  // Nothing has been sent yet. This must be a failure, since a success of size 0 stands for an
  // empty datagram, as tested further down.
  SysResult<udp::Received> nothing = udp::receiveFrom(b.fd.get(), buffer);
  ASSERT_FALSE(nothing);
  EXPECT_TRUE(udp::wouldBlock(nothing.error()));

  const std::uint8_t head[] = {1, 2};
  const std::uint8_t payload[] = {3, 4, 5};
  // Head and payload have to leave as one datagram of 2 + 3 bytes, not as two.
  EXPECT_FALSE(udp::sendTo(a.fd.get(), head, payload, b.address()));
  EXPECT_FALSE(udp::sendTo(a.fd.get(), ByteView{}, b.address()));

  SysResult<udp::Received> first = udp::receiveFrom(b.fd.get(), buffer);
  ASSERT_TRUE(first);
  // Five bytes sent, cut to the four-byte buffer.
  EXPECT_EQ(first->size, 4u);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(first->from, a.address());

  SysResult<udp::Received> empty = udp::receiveFrom(b.fd.get(), buffer);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size, 0u);
  // The byte cut off the first datagram is gone with it and does not turn up as a later read, so
  // nothing is left after the empty one.
  EXPECT_FALSE(udp::receiveFrom(b.fd.get(), buffer));
}

TEST(UdpSocketTest, BufferSizeIsReadBackAfterSetting) {
  Bound socket = boundSocket();
  // The result is checked only for being positive, because the system's own limit decides how much
  // of a request is granted.
  int effective = udp::setBufferSize(socket.fd.get(), udp::BufferKind::receive, {4 * 1024 * 1024, 1024 * 1024}).value();
  // Linux reports twice the size it keeps for bookkeeping; either way it is
  // the real size, not the one asked for.
  EXPECT_GT(effective, 0);
  int small = udp::setBufferSize(socket.fd.get(), udp::BufferKind::send, {4096}).value();
  EXPECT_GE(small, 4096);
  // Shows that the send buffer got a small size of its own and not the large one asked for the
  // receive buffer.
  EXPECT_LT(small, 4 * 1024 * 1024);
}

// No failure may pass for a success: each call gives the errno of a descriptor
// that is no socket.
TEST(UdpSocketTest, EveryCallReportsTheErrnoOfItsFailure) {
  const Ipv4SocketAddress anywhere = Ipv4SocketAddress::loopback(9);
  std::uint8_t buffer[8];
  UdpReceiveBatch batch(2, 8);
  // Brings two kinds of call to one signature: some return the error_code itself, others a
  // SysResult whose error is taken out. Asking for error() relies on the call having failed, which
  // the descriptor below ensures.
  const std::vector<std::pair<const char*, std::function<std::error_code(int)>>> calls = {
      {"bindAny", [](int fd) { return udp::bindAny(fd); }},
      {"setNonBlocking", [](int fd) { return udp::setNonBlocking(fd); }},
      {"isNonBlocking", [](int fd) { return udp::isNonBlocking(fd).error(); }},
      {"localPort", [](int fd) { return udp::localPort(fd).error(); }},
      {"setBufferSize", [](int fd) { return udp::setBufferSize(fd, udp::BufferKind::receive, {4096}).error(); }},
      {"sendTo", [&](int fd) { return udp::sendTo(fd, buffer, anywhere); }},
      {"sendTo head and payload", [&](int fd) { return udp::sendTo(fd, buffer, buffer, anywhere); }},
      {"receiveFrom", [&](int fd) { return udp::receiveFrom(fd, buffer).error(); }},
      {"batch receive", [&](int fd) { return batch.receive(fd).error(); }},
  };
  // The system answers EBADF for descriptor -1, and that compares equal to this std::errc value.
  // The name tells which entry of the table failed.
  for (const auto& [name, call] : calls) EXPECT_EQ(call(-1), std::errc::bad_file_descriptor) << name;
}

TEST(UdpReceiveBatchTest, ReadsABoundedBatchInArrivalOrderAndLeavesTheRest) {
  Bound receiver = boundSocket();
  Bound sender = boundSocket();
  Bound other = boundSocket();
  // At most three datagrams a call, with four bytes of room for each.
  UdpReceiveBatch batch(3, 4);
  ASSERT_FALSE(batch.receive(receiver.fd.get()));
  EXPECT_TRUE(udp::wouldBlock(batch.receive(receiver.fd.get()).error()));

  // Loopback delivers within sendto, so all of them wait on the socket now.
  udp::sendTo(sender.fd.get(), Bytes{1, 2, 3, 4, 5, 6}, receiver.address());
  // An empty datagram takes up a place in the batch like any other, which is why the first batch
  // of three ends with the 7.
  udp::sendTo(other.fd.get(), ByteView{}, receiver.address());
  udp::sendTo(sender.fd.get(), Bytes{7}, receiver.address());
  udp::sendTo(sender.fd.get(), Bytes{8, 9}, receiver.address());
  udp::sendTo(sender.fd.get(), Bytes{10}, receiver.address());

  ASSERT_EQ(batch.receive(receiver.fd.get()).value(), 3u);
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(Bytes(batch[0].bytes.begin(), batch[0].bytes.end()), (Bytes{1, 2, 3, 4})) << "cut to the buffer";
  EXPECT_TRUE(batch[0].truncated);
  EXPECT_EQ(batch[0].to, 0u) << "destinations are not recorded";
  EXPECT_EQ(batch[0].from, sender.address());
  EXPECT_TRUE(batch[1].bytes.empty());
  EXPECT_EQ(batch[1].from, other.address());
  EXPECT_EQ(Bytes(batch[2].bytes.begin(), batch[2].bytes.end()), (Bytes{7}));
  EXPECT_FALSE(batch[2].truncated);

  // The second argument lowers the limit for this call: two datagrams wait and one is taken.
  ASSERT_EQ(batch.receive(receiver.fd.get(), 1).value(), 1u);
  EXPECT_EQ(Bytes(batch[0].bytes.begin(), batch[0].bytes.end()), (Bytes{8, 9}));
  EXPECT_EQ(batch[0].from, sender.address());
  // One datagram is left and three would fit; the call returns what there is and does not wait for
  // more.
  ASSERT_EQ(batch.receive(receiver.fd.get()).value(), 1u);
  EXPECT_EQ(Bytes(batch[0].bytes.begin(), batch[0].bytes.end()), (Bytes{10}));
  EXPECT_FALSE(batch.receive(receiver.fd.get()));
  // A failed receive also empties the batch, so the datagram of the call before cannot be mistaken
  // for a new one.
  EXPECT_EQ(batch.size(), 0u);
}

TEST(UdpReceiveBatchTest, RecordsTheLocalAddressEachDatagramWasSentTo) {
  Bound receiver = boundSocket();
  const int on = 1;
  // With this option the kernel attaches the destination address to each datagram. It must be on
  // before the datagrams are sent, for the batch to have something to record.
  ASSERT_EQ(::setsockopt(receiver.fd.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)), 0);
  Bound sender = boundSocket();
  UdpReceiveBatch batch(4, 16, UdpReceiveBatch::Destinations::recorded);
  // All of 127/8 is this machine's: a datagram to 127.0.0.2 arrives as well.
  udp::sendTo(sender.fd.get(), Bytes{1}, receiver.address());
  udp::sendTo(sender.fd.get(), Bytes{2}, Ipv4SocketAddress{0x7F000002u, receiver.port});
  ASSERT_EQ(batch.receive(receiver.fd.get()).value(), 2u);
  EXPECT_EQ(batch[0].to, 0x7F000001u);
  EXPECT_EQ(batch[1].to, 0x7F000002u);
  EXPECT_EQ(batch[1].from, sender.address());
  EXPECT_EQ(Bytes(batch[1].bytes.begin(), batch[1].bytes.end()), Bytes{2});
}

TEST(Ipv4ResolverTest, ResolvesNumericAndLocalNamesOnly) {
  EXPECT_EQ(resolveIPv4("127.0.0.1", 3478).value(), Ipv4SocketAddress::loopback(3478));
  EXPECT_EQ(resolveIPv4("localhost", 9).value(), Ipv4SocketAddress::loopback(9));
  // Names the resolver refuses without asking a name server.
  for (const std::string& refused :
       {std::string("bad host"), std::string("256.1.1.1"), std::string("127.0.0.1\0x", 11)}) {
    SysResult<Ipv4SocketAddress> result = resolveIPv4(refused, 1);
    ASSERT_FALSE(result) << refused;
    EXPECT_EQ(result.error().category(), resolverCategory()) << refused;
    EXPECT_FALSE(result.error().message().empty());
  }
}

TEST(Ipv4SocketAddressTest, RendersDottedText) {
  // The high byte comes first: C0, A8, 01 and 14 are 192, 168, 1 and 20.
  Ipv4SocketAddress address{0xC0A80114, 53000};
  EXPECT_EQ(address.addressText(), "192.168.1.20");
  EXPECT_EQ(address.text(), "192.168.1.20:53000");
}

TEST(InterfaceEnumeratorTest, SystemListIncludesTheLoopbackAddress) {
  std::vector<InterfaceAddress> all = InterfaceEnumerator::system().list().value();
  auto loopback = std::find_if(all.begin(), all.end(), [](const InterfaceAddress& entry) {
    return entry.ipv4 && entry.numericHost == "127.0.0.1";
  });
  // An assertion that ends the test, because the lines below dereference the iterator.
  ASSERT_NE(loopback, all.end());
  EXPECT_TRUE(loopback->loopback);
  EXPECT_TRUE(loopback->up);
}

}  // namespace
}  // namespace varnox::platform
