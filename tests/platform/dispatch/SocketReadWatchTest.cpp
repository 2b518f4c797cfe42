#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/SocketReadWatch.hpp"
#include "platform/net/UdpSocket.hpp"

namespace varnox::platform {
namespace {

struct BoundSocket {
  UniqueFd fd;
  std::uint16_t port = 0;
  Ipv4SocketAddress address() const { return Ipv4SocketAddress::loopback(port); }
};

BoundSocket boundNonBlocking() {
  BoundSocket out;
  out.fd = udp::create().value();
  EXPECT_FALSE(udp::bindAny(out.fd.get()));
  EXPECT_FALSE(udp::setNonBlocking(out.fd.get()));
  out.port = udp::localPort(out.fd.get()).value();
  return out;
}

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Cancels a watch on its queue when the test leaves, however it leaves: a
// call of the handler, which uses the test's locals, may still be running
// when the test thread sees what it waited for, and a cancel from another
// thread lets that call finish.
class CancelOnLeaving {
 public:
  CancelOnLeaving(const DispatchQueue& queue, SocketReadWatch& watch) : queue_(queue), watch_(watch) {}
  ~CancelOnLeaving() {
    queue_.sync([this] { watch_.cancel(); });
  }
  CancelOnLeaving(const CancelOnLeaving&) = delete;
  CancelOnLeaving& operator=(const CancelOnLeaving&) = delete;

 private:
  const DispatchQueue& queue_;
  SocketReadWatch& watch_;
};

TEST(SocketReadWatchTest, DeliversEveryDatagramOfABurstOnTheQueue) {
  DispatchQueue queue("test.watch");
  BoundSocket receiver = boundNonBlocking();
  BoundSocket sender = boundNonBlocking();
  constexpr int count = 2000;
  std::atomic<int> received{0};
  std::atomic<bool> offQueue{false};
  std::promise<void> all;
  int fd = receiver.fd.get();
  SocketReadWatch watch(queue, std::move(receiver.fd), [&] {
    if (!queue.isCurrent()) offQueue = true;
    std::uint8_t buffer[64];
    while (udp::receiveFrom(fd, buffer)) {
      if (++received == count) all.set_value();
    }
  });
  CancelOnLeaving cancelled(queue, watch);
  // Sending in small windows keeps the receive buffer from overflowing (which
  // would drop datagrams in the kernel) while racing the handler's
  // drain-and-rearm step many times.
  std::thread writer([&] {
    std::uint8_t payload[8] = {};
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; i < count; ++i) {
      while (i - received.load() >= 16)
        if (std::chrono::steady_clock::now() > giveUp) return;
      udp::sendTo(sender.fd.get(), payload, Ipv4SocketAddress::loopback(receiver.port));
    }
  });
  writer.join();
  ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(offQueue);
}

// A handler that reads less than is waiting is called again, after the work
// queued during its call: reading never holds the queue's other work back.
TEST(SocketReadWatchTest, CallsAgainWhileDatagramsWaitAfterTheWorkQueuedMeanwhile) {
  DispatchQueue queue("test.watch.bounded");
  BoundSocket receiver = boundNonBlocking();
  BoundSocket sender = boundNonBlocking();
  constexpr int count = 64;
  // Loopback delivers within sendto, so all of them wait before the watch starts.
  for (int i = 0; i < count; ++i) udp::sendTo(sender.fd.get(), Bytes{static_cast<std::uint8_t>(i)}, receiver.address());

  std::vector<int> order;  // touched on the queue only
  std::promise<void> all;
  int fd = receiver.fd.get();
  int calls = 0;
  SocketReadWatch watch(queue, fd, [&] {
    std::uint8_t buffer[8];
    if (!udp::receiveFrom(fd, buffer)) return;
    int call = calls++;
    order.push_back(call);
    queue.async([&, call] {
      order.push_back(-call - 1);
      if (call == count - 1) all.set_value();
    });
  });
  {
    CancelOnLeaving cancelled(queue, watch);
    ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  std::vector<int> expected;
  for (int i = 0; i < count; ++i) {
    expected.push_back(i);
    expected.push_back(-i - 1);
  }
  EXPECT_EQ(order, expected);
}

TEST(SocketReadWatchTest, CancelClosesAnOwnedSocketAndLetsABorrowedOneGo) {
  DispatchQueue queue("test.watch.cancel");
  BoundSocket owned = boundNonBlocking();
  BoundSocket borrowed = boundNonBlocking();
  int ownedFd = owned.fd.get();
  {
    SocketReadWatch closing(queue, std::move(owned.fd), [] {});
    SocketReadWatch leaving(queue, borrowed.fd.get(), [] {});
    queue.sync([&] {
      closing.cancel();
      leaving.cancel();
    });
    EXPECT_FALSE(isOpen(ownedFd));
    EXPECT_TRUE(isOpen(borrowed.fd.get()));
  }
  queue.sync([] {});
  EXPECT_TRUE(isOpen(borrowed.fd.get()));

  // An owned socket whose watch goes before it ever armed is closed as well.
  BoundSocket early = boundNonBlocking();
  int earlyFd = early.fd.get();
  queue.sync([&] { SocketReadWatch gone(queue, std::move(early.fd), [] {}); });
  queue.sync([] {});
  EXPECT_FALSE(isOpen(earlyFd));
}

TEST(SocketReadWatchTest, NoCallAfterCancelOnTheQueue) {
  DispatchQueue queue("test.watch.after");
  BoundSocket receiver = boundNonBlocking();
  BoundSocket sender = boundNonBlocking();
  std::atomic<int> calls{0};
  SocketReadWatch watch(queue, receiver.fd.get(), [&] { ++calls; });
  queue.sync([&] {
    std::uint8_t byte = 1;
    udp::sendTo(sender.fd.get(), ByteView(&byte, 1), Ipv4SocketAddress::loopback(receiver.port));
    // The datagram is there and the watch may already have queued its call.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    watch.cancel();
  });
  queue.sync([] {});
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace varnox::platform
