// The viewer's UDP receive loop (a connected socket read in batches on its
// queue, each datagram handed to a handler) against a bare loop that does
// the same waiting and reading on one thread of its own (poll, then
// recvmmsg until the socket is empty) and nothing else, in one run. The
// sender keeps a bounded number of datagrams in flight, so that no buffer
// overflows and every loop receives everything. A loop that never sleeps
// (it spins on the socket) is measured beside them as the limit: no
// receiver that waits for datagrams can reach it.
// Goal: the receive loop reaches 0.9 of the bare waiting loop's rate.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/support/RatioMain.hpp"
#include "platform/base/UniqueFd.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/net/SocketAddressConversion.hpp"
#include "platform/net/UdpConnection.hpp"
#include "platform/net/UdpReceiveBatch.hpp"
#include "platform/net/UdpSocket.hpp"

namespace {

using namespace varnox;
using namespace varnox::platform;

constexpr std::size_t datagramBytes = 1200;
constexpr std::uint64_t perPass = 20'000;
constexpr std::uint64_t inFlight = 256;
constexpr std::size_t sendBatch = 32;

UniqueFd loopbackSocket() {
  UniqueFd fd = std::move(udp::create()).value();
  const sockaddr_in address = toSockaddr(Ipv4SocketAddress::loopback(0));
  ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  (void)udp::setBufferSize(fd.get(), udp::BufferKind::receive, {4 << 20});
  return fd;
}

// Sends datagrams to one port, a batch per system call, while fewer than
// `inFlight` of them are unreceived.
class Sender {
 public:
  Sender() : fd_(loopbackSocket()) {
    std::memset(payload_.data(), 0x5A, payload_.size());
    for (std::size_t i = 0; i < sendBatch; ++i) {
      parts_[i] = {payload_.data(), payload_.size()};
      headers_[i] = {};
      headers_[i].msg_hdr.msg_iov = &parts_[i];
      headers_[i].msg_hdr.msg_iovlen = 1;
    }
  }
  std::uint16_t port() const { return udp::localPort(fd_.get()).value(); }
  void aim(std::uint16_t to) {
    const sockaddr_in address = toSockaddr(Ipv4SocketAddress::loopback(to));
    ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  }

  // Sends `count` datagrams, pacing on what the receiver counted since the call.
  void send(std::uint64_t count, const std::atomic<std::uint64_t>& received) {
    const std::uint64_t before = received.load(std::memory_order_acquire);
    std::uint64_t sent = 0;
    while (sent < count) {
      const std::uint64_t arrived = received.load(std::memory_order_acquire) - before;
      const std::uint64_t room = inFlight - std::min(inFlight, sent - std::min(sent, arrived));
      const auto now = static_cast<unsigned>(std::min<std::uint64_t>({room, sendBatch, count - sent}));
      if (now == 0) {
        std::this_thread::yield();
        continue;
      }
      int done = ::sendmmsg(fd_.get(), headers_.data(), now, 0);
      if (done > 0) sent += static_cast<std::uint64_t>(done);
    }
  }

 private:
  UniqueFd fd_;
  std::array<std::uint8_t, datagramBytes> payload_{};
  std::array<iovec, sendBatch> parts_{};
  std::array<mmsghdr, sendBatch> headers_{};
};

void BM_UdpConnectionLoop(benchmark::State& state) {
  // The connection takes datagrams from its peer only: the sender is that peer.
  Sender sender;
  DispatchQueue udpQueue("bench.udp");
  std::promise<SysResult<std::shared_ptr<UdpConnection>>> opened;
  UdpConnection::open(udpQueue.executor(), "127.0.0.1", sender.port(),
                      [&](SysResult<std::shared_ptr<UdpConnection>> result) { opened.set_value(std::move(result)); });
  std::shared_ptr<UdpConnection> connection = std::move(opened.get_future().get()).value();
  sender.aim(connection->localPort());
  std::atomic<std::uint64_t> received{0};
  std::mutex mutex;
  std::condition_variable reached;
  std::atomic<std::uint64_t> target{0};
  std::uint64_t bytes = 0;
  connection->start({}, [&](ByteView datagram) {
    bytes += datagram.size();
    const std::uint64_t now = received.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (now == target.load(std::memory_order_acquire)) {
      std::lock_guard lock(mutex);
      reached.notify_all();
    }
  });
  for (auto _ : state) {
    target = received.load() + perPass;
    std::thread feeding([&] { sender.send(perPass, received); });
    {
      std::unique_lock lock(mutex);
      reached.wait(lock, [&] { return received.load() >= target; });
    }
    feeding.join();
  }
  // The handler refers to this frame: the cancel must have reached the queue.
  connection->cancel();
  udpQueue.sync([] {});
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * perPass));
}
BENCHMARK(BM_UdpConnectionLoop)->UseRealTime();

void BM_BareBlockingReceive(benchmark::State& state) {
  UniqueFd receiver = loopbackSocket();
  (void)udp::setNonBlocking(receiver.get());
  Sender sender;
  sender.aim(udp::localPort(receiver.get()).value());
  UdpReceiveBatch batch(32, 2048);
  std::atomic<std::uint64_t> received{0};
  for (auto _ : state) {
    const std::uint64_t target = received.load() + perPass;
    std::thread feeding([&] { sender.send(perPass, received); });
    while (received.load() < target) {
      pollfd wait{receiver.get(), POLLIN, 0};
      if (::poll(&wait, 1, 100) <= 0) continue;
      // A batch at a time until the socket is empty, then wait again.
      while (true) {
        SysResult<std::size_t> got = batch.receive(receiver.get());
        if (!got || *got == 0) break;
        received.fetch_add(*got, std::memory_order_acq_rel);
      }
    }
    feeding.join();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * perPass));
}
BENCHMARK(BM_BareBlockingReceive)->UseRealTime();

void BM_BareReceive(benchmark::State& state) {
  UniqueFd receiver = loopbackSocket();
  (void)udp::setNonBlocking(receiver.get());
  Sender sender;
  sender.aim(udp::localPort(receiver.get()).value());
  UdpReceiveBatch batch(32, 2048);
  std::atomic<std::uint64_t> received{0};
  for (auto _ : state) {
    const std::uint64_t target = received.load() + perPass;
    std::thread feeding([&] { sender.send(perPass, received); });
    // Nothing but receiving: the loop spins on the socket instead of waiting.
    while (received.load() < target) {
      SysResult<std::size_t> got = batch.receive(receiver.get());
      if (got) received.fetch_add(*got, std::memory_order_acq_rel);
    }
    feeding.join();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * perPass));
}
BENCHMARK(BM_BareReceive)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return varnox::bench::runWithRatios(argc, argv,
                                      {{"UDP receive loop / bare waiting receive", "BM_UdpConnectionLoop/real_time",
                                        "BM_BareBlockingReceive/real_time", 0.9, ""},
                                       // The limit, for the record: a loop that spins and never sleeps.
                                       {"UDP receive loop / bare spinning receive", "BM_UdpConnectionLoop/real_time",
                                        "BM_BareReceive/real_time", 0, ""}});
}
