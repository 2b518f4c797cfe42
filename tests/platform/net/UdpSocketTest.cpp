#include <gtest/gtest.h>

#include <algorithm>

#include "platform/net/InterfaceEnumerator.hpp"
#include "platform/net/Ipv4Resolver.hpp"
#include "platform/net/UdpSocket.hpp"

namespace varnox::platform {
namespace {

int boundSocket() {
  int error = 0;
  int fd = udp::create(error).value();
  EXPECT_EQ(udp::bindAny(fd), 0);
  EXPECT_TRUE(udp::setNonBlocking(fd));
  return fd;
}

TEST(UdpSocketTest, SendsAndReceivesWithTheSourceAddress) {
  int a = boundSocket();
  int b = boundSocket();
  std::uint16_t portA = udp::localPort(a).value();
  std::uint16_t portB = udp::localPort(b).value();
  EXPECT_NE(portA, 0);
  EXPECT_TRUE(udp::isNonBlocking(a));

  std::uint8_t buffer[4];
  EXPECT_EQ(udp::receiveFrom(b, buffer).error, udp::ReceiveError::wouldBlock);

  const std::uint8_t head[] = {1, 2};
  const std::uint8_t payload[] = {3, 4, 5};
  udp::sendTo(a, head, payload, Ipv4SocketAddress::loopback(portB));
  udp::sendTo(a, ByteView{}, Ipv4SocketAddress::loopback(portB));

  udp::ReceiveResult first = udp::receiveFrom(b, buffer);
  ASSERT_TRUE(first.datagram);
  // Five bytes sent, cut to the four-byte buffer.
  EXPECT_EQ(first.datagram->size, 4u);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(first.datagram->from, Ipv4SocketAddress::loopback(portA));

  udp::ReceiveResult empty = udp::receiveFrom(b, buffer);
  ASSERT_TRUE(empty.datagram);
  EXPECT_EQ(empty.datagram->size, 0u);
  EXPECT_FALSE(udp::receiveFrom(b, buffer).datagram);
  udp::close(a);
  udp::close(b);
}

TEST(UdpSocketTest, BufferSizeIsReadBackAfterSetting) {
  int fd = boundSocket();
  int effective = udp::setBufferSize(fd, udp::BufferKind::receive, {4 * 1024 * 1024, 1024 * 1024});
  // Linux reports twice the size it keeps for bookkeeping; either way it is
  // the real size, not the one asked for.
  EXPECT_GT(effective, 0);
  int small = udp::setBufferSize(fd, udp::BufferKind::send, {4096});
  EXPECT_GE(small, 4096);
  EXPECT_LT(small, 4 * 1024 * 1024);
  udp::close(fd);
}

TEST(Ipv4ResolverTest, ResolvesNumericAndLocalNamesOnly) {
  EXPECT_EQ(resolveIPv4("127.0.0.1", 3478), Ipv4SocketAddress::loopback(3478));
  EXPECT_EQ(resolveIPv4("localhost", 9), Ipv4SocketAddress::loopback(9));
  // Names the resolver refuses without asking a name server.
  EXPECT_FALSE(resolveIPv4("bad host", 1));
  EXPECT_FALSE(resolveIPv4("256.1.1.1", 1));
  EXPECT_FALSE(resolveIPv4(std::string("127.0.0.1\0x", 11), 1));
}

TEST(Ipv4SocketAddressTest, RendersDottedText) {
  Ipv4SocketAddress address{0xC0A80114, 53000};
  EXPECT_EQ(address.addressText(), "192.168.1.20");
  EXPECT_EQ(address.text(), "192.168.1.20:53000");
}

TEST(InterfaceEnumeratorTest, SystemListIncludesTheLoopbackAddress) {
  std::vector<InterfaceAddress> all = InterfaceEnumerator::system().list();
  auto loopback = std::find_if(all.begin(), all.end(), [](const InterfaceAddress& entry) {
    return entry.ipv4 && entry.numericHost == "127.0.0.1";
  });
  ASSERT_NE(loopback, all.end());
  EXPECT_TRUE(loopback->loopback);
  EXPECT_TRUE(loopback->up);
}

}  // namespace
}  // namespace varnox::platform
