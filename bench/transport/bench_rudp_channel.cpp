// The reliable channel over loopback, through a seeded forwarder that drops
// nothing or 2 % of the datagrams in each direction, in one run: throughput
// of 1 KiB messages, and the latency a message gains on the channel over a
// raw UDP datagram on the same path. Goal: at 2 % loss the throughput is at
// least 0.5 of the loss-free figure.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bench/support/RatioMain.hpp"
#include "platform/net/UdpSocket.hpp"
#include "tests/transport/rudp/LossyUdpForwarder.hpp"
#include "tests/transport/rudp/RudpChannelHarness.hpp"

namespace {

using namespace varnox;
using Clock = std::chrono::steady_clock;

constexpr std::size_t messageSize = 1024;
constexpr std::size_t batch = 4096;  // 4 MiB of messages per iteration
constexpr auto stallLimit = std::chrono::seconds(30);

double lossOf(const benchmark::State& state) { return static_cast<double>(state.range(0)) / 1000.0; }

// Counts what arrives on one side and wakes the benchmark when a target is reached.
class Arrivals {
 public:
  void arrived() {
    std::uint64_t now = ++count_;
    if (now >= target_.load()) {
      std::lock_guard lock(mutex_);
      reached_.notify_all();
    }
  }
  bool waitFor(std::uint64_t target) {
    target_ = target;
    std::unique_lock lock(mutex_);
    return reached_.wait_for(lock, stallLimit, [&] { return count_.load() >= target; });
  }
  std::uint64_t count() const { return count_.load(); }

 private:
  std::atomic<std::uint64_t> count_{0};
  std::atomic<std::uint64_t> target_{~std::uint64_t{0}};
  std::mutex mutex_;
  std::condition_variable reached_;
};

// Two channels joined through the forwarder.
struct ChannelRig {
  ChannelRig(double loss, bool echo) {
    VarnoxPosixUdp::BoundSocket a = test::boundSocket();
    VarnoxPosixUdp::BoundSocket b = test::boundSocket();
    forwarder = std::make_unique<test::LossyUdpForwarder>(a.localPort, b.localPort,
                                                          test::LossyUdpForwarder::Impairment{loss, 0, 7});
    sender = test::loopbackChannel(a, forwarder->portForA(), false);
    receiver = test::loopbackChannel(b, forwarder->portForB(), true);
    std::weak_ptr<VarnoxRudpChannel> back = receiver;
    receiver->setControlFrameHandler([this, echo, back](Bytes frame) {
      if (echo) {
        if (auto channel = back.lock()) channel->sendFrame(std::move(frame));
      } else {
        atReceiver.arrived();
      }
    });
    sender->setControlFrameHandler([this](Bytes) { atSender.arrived(); });
  }
  ~ChannelRig() {
    sender.reset();
    receiver.reset();
  }

  Arrivals atReceiver, atSender;
  std::unique_ptr<test::LossyUdpForwarder> forwarder;
  std::shared_ptr<VarnoxRudpChannel> sender;
  std::shared_ptr<VarnoxRudpChannel> receiver;
};

void BM_RudpThroughput(benchmark::State& state) {
  ChannelRig rig(lossOf(state), false);
  const Bytes message(messageSize, 0xAB);
  for (auto _ : state) {
    std::uint64_t target = rig.atReceiver.count() + batch;
    for (std::size_t i = 0; i < batch; ++i) rig.sender->sendFrame(message);
    if (!rig.atReceiver.waitFor(target)) {
      state.SkipWithError("the channel stalled");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch * messageSize));
  state.counters["dropped"] = static_cast<double>(rig.forwarder->dropped());
}

// One-way latency of a raw datagram over the same kind of path: a ping
// answered by an echo thread, through a forwarder that loses nothing.
double rawUdpOneWaySeconds() {
  VarnoxPosixUdp::BoundSocket a = test::boundSocket();
  VarnoxPosixUdp::BoundSocket b = test::boundSocket();
  test::LossyUdpForwarder forwarder(a.localPort, b.localPort, {});
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    std::uint8_t buffer[2048];
    while (!stop) {
      pollfd fd{b.fd.get(), POLLIN, 0};
      if (::poll(&fd, 1, 10) <= 0) continue;
      while (auto got = platform::udp::receiveFrom(b.fd.get(), buffer))
        platform::udp::sendTo(b.fd.get(), ByteView(buffer, got->size),
                              platform::Ipv4SocketAddress::loopback(forwarder.portForB()));
    }
  });
  const Bytes message(messageSize, 0xCD);
  std::uint8_t buffer[2048];
  constexpr int rounds = 2000;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    platform::udp::sendTo(a.fd.get(), message, platform::Ipv4SocketAddress::loopback(forwarder.portForA()));
    pollfd fd{a.fd.get(), POLLIN, 0};
    while (::poll(&fd, 1, 1000) > 0 && !platform::udp::receiveFrom(a.fd.get(), buffer)) {
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  echo.join();
  return seconds / rounds / 2;
}

void BM_RudpLatency(benchmark::State& state) {
  const double raw = rawUdpOneWaySeconds();
  ChannelRig rig(lossOf(state), true);
  const Bytes message(messageSize, 0xAB);
  Clock::time_point start = Clock::now();
  for (auto _ : state) {
    std::uint64_t target = rig.atSender.count() + 1;
    rig.sender->sendFrame(message);
    if (!rig.atSender.waitFor(target)) {
      state.SkipWithError("the channel stalled");
      break;
    }
  }
  double oneWay = std::chrono::duration<double>(Clock::now() - start).count() /
                  static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)) / 2;
  state.counters["latency_us"] = oneWay * 1e6;
  state.counters["raw_udp_latency_us"] = raw * 1e6;
  state.counters["added_latency_us"] = (oneWay - raw) * 1e6;
}

BENCHMARK(BM_RudpThroughput)->Arg(0)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RudpLatency)->Arg(0)->Arg(20)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return varnox::bench::runWithRatios(
      argc, argv,
      {
          {"throughput at 2 % loss / at 0 % (1 KiB)", "BM_RudpThroughput/20/min_time:1.000/real_time",
           "BM_RudpThroughput/0/min_time:1.000/real_time", 0.5, ""},
      });
}
