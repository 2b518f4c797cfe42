#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/SocketReadWatch.hpp"
#include "platform/net/UdpSocket.hpp"

namespace varnox::platform {
namespace {

struct BoundSocket {
  int fd = -1;
  std::uint16_t port = 0;
};

BoundSocket boundNonBlocking() {
  int error = 0;
  BoundSocket out;
  out.fd = udp::create(error).value();
  EXPECT_EQ(udp::bindAny(out.fd), 0);
  EXPECT_TRUE(udp::setNonBlocking(out.fd));
  out.port = udp::localPort(out.fd).value();
  return out;
}

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(SocketReadWatchTest, DeliversEveryDatagramOfABurstOnTheQueue) {
  DispatchQueue queue("test.watch");
  BoundSocket receiver = boundNonBlocking();
  BoundSocket sender = boundNonBlocking();
  constexpr int count = 2000;
  std::atomic<int> received{0};
  std::atomic<bool> offQueue{false};
  std::promise<void> all;
  SocketReadWatch watch(queue, receiver.fd, SocketReadWatch::Ownership::closeOnCancel, [&] {
    if (!queue.isCurrent()) offQueue = true;
    std::uint8_t buffer[64];
    while (udp::receiveFrom(receiver.fd, buffer).datagram) {
      if (++received == count) all.set_value();
    }
  });
  // Sending in small windows keeps the receive buffer from overflowing (which
  // would drop datagrams in the kernel) while racing the handler's
  // drain-and-rearm step many times.
  std::thread writer([&] {
    std::uint8_t payload[8] = {};
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; i < count; ++i) {
      while (i - received.load() >= 16)
        if (std::chrono::steady_clock::now() > giveUp) return;
      udp::sendTo(sender.fd, payload, Ipv4SocketAddress::loopback(receiver.port));
    }
  });
  writer.join();
  ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(offQueue);
  udp::close(sender.fd);
}

TEST(SocketReadWatchTest, CancelClosesOrLeavesTheSocketAsAsked) {
  DispatchQueue queue("test.watch.cancel");
  BoundSocket owned = boundNonBlocking();
  BoundSocket borrowed = boundNonBlocking();
  {
    SocketReadWatch closing(queue, owned.fd, SocketReadWatch::Ownership::closeOnCancel, [] {});
    SocketReadWatch leaving(queue, borrowed.fd, SocketReadWatch::Ownership::leaveOpen, [] {});
    queue.sync([&] {
      closing.cancel();
      leaving.cancel();
    });
    EXPECT_FALSE(isOpen(owned.fd));
    EXPECT_TRUE(isOpen(borrowed.fd));
  }
  EXPECT_TRUE(isOpen(borrowed.fd));
  udp::close(borrowed.fd);
}

TEST(SocketReadWatchTest, NoCallAfterCancelOnTheQueue) {
  DispatchQueue queue("test.watch.after");
  BoundSocket receiver = boundNonBlocking();
  BoundSocket sender = boundNonBlocking();
  std::atomic<int> calls{0};
  SocketReadWatch watch(queue, receiver.fd, SocketReadWatch::Ownership::leaveOpen, [&] { ++calls; });
  queue.sync([&] {
    std::uint8_t byte = 1;
    udp::sendTo(sender.fd, ByteView(&byte, 1), Ipv4SocketAddress::loopback(receiver.port));
    // The datagram is there and the watch may already have queued its call.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    watch.cancel();
  });
  queue.sync([] {});
  EXPECT_EQ(calls.load(), 0);
  udp::close(receiver.fd);
  udp::close(sender.fd);
}

}  // namespace
}  // namespace varnox::platform
