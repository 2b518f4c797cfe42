// Two channel cores back to back over a simulated path that loses, reorders
// and now and then duplicates datagrams by a seeded random sequence, with time
// passed in: megabytes in both directions run in about a second, and the same
// way every run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "core/base/ByteOrder.hpp"
#include "transport/rudp/RudpChannelCore.hpp"

namespace varnox {
namespace {

using TimePoint = RudpChannelCore::TimePoint;
using Micros = std::chrono::microseconds;
using std::chrono::milliseconds;

const platform::Ipv4SocketAddress addrA = platform::Ipv4SocketAddress::loopback(41000);
const platform::Ipv4SocketAddress addrB = platform::Ipv4SocketAddress::loopback(41001);

VarnoxEstablishedUdpLink linkTo(const platform::Ipv4SocketAddress& peer, TimePoint now) {
  return {-1, "P2P", peer, std::nullopt, false, std::nullopt, now};
}

struct PathShape {
  double loss = 0;       // share of datagrams dropped, each direction
  double reorder = 0.1;  // share held back by up to `holdBack`, so that later ones overtake them
  double duplicate = 0.02;
  Micros delay = milliseconds(20);  // one way
  Micros holdBack = milliseconds(4);
};

// The frame with this number: its size and bytes follow from the number, so
// the receiver checks every byte without keeping what was sent.
Bytes numberedFrame(std::uint32_t number) {
  std::size_t size = 4 + (number * 2654435761u) % 6000;
  Bytes frame;
  appendBigEndian(frame, number);
  frame.resize(size);
  for (std::size_t i = 4; i < size; ++i) frame[i] = static_cast<std::uint8_t>(number * 7 + i);
  return frame;
}

class SimulatedPair {
 public:
  SimulatedPair(PathShape shape, std::uint32_t seed, std::uint32_t frames)
      : shape_(shape), random_(seed), frames_(frames), a_(*this, 0, addrB), b_(*this, 1, addrA) {}

  // Both sides stream `frames` frames to each other until everything is
  // delivered and acknowledged, a channel closes, or `limit` of simulated
  // time has passed. Each keeps a bounded backlog queued, as an owner
  // sending a file does.
  void run(std::chrono::seconds limit) {
    const TimePoint end = start + limit;
    TimePoint nextTickA = start + milliseconds(25);
    TimePoint nextTickB = start + milliseconds(37);
    feed();
    while (now_ < end && !a_.core.closed() && !b_.core.closed() && !finished()) {
      TimePoint nextTick = std::min(nextTickA, nextTickB);
      if (!inFlight_.empty() && inFlight_.top().due <= nextTick) {
        Delivery delivery = inFlight_.top();
        inFlight_.pop();
        now_ = delivery.due;
        Side& to = delivery.toA ? a_ : b_;
        to.core.receive(delivery.datagram, delivery.toA ? addrB : addrA, now_);
      } else if (nextTickA <= nextTickB) {
        now_ = nextTickA;
        nextTickA += milliseconds(25);
        a_.core.tick(now_);
      } else {
        now_ = nextTickB;
        nextTickB += milliseconds(25);
        b_.core.tick(now_);
      }
      feed();
    }
  }

  struct Outcome {
    bool closedA;
    bool closedB;
    std::uint32_t deliveredToA;
    std::uint32_t deliveredToB;
    std::uint32_t wrongFrames;
    double simulatedSeconds;
  };
  Outcome outcome() const {
    return {a_.core.closed(), b_.core.closed(),    a_.received,
            b_.received,      a_.wrong + b_.wrong, std::chrono::duration<double>(now_ - start).count()};
  }

  const TimePoint start = TimePoint{} + std::chrono::hours(1);

 private:
  static constexpr std::int64_t backlogLimit = 64 * 1024;

  struct Delivery {
    TimePoint due;
    std::uint64_t order;
    bool toA;
    Bytes datagram;
    bool operator>(const Delivery& other) const { return due != other.due ? due > other.due : order > other.order; }
  };

  struct Side final : RudpChannelCore::Io {
    Side(SimulatedPair& owner, int at, const platform::Ipv4SocketAddress& peer)
        : pair(owner), index(at), core(linkTo(peer, owner.start), *this, owner.start) {
      core.setControlFrameHandler([this](Bytes frame) {
        if (frame != numberedFrame(received)) ++wrong;
        ++received;
      });
    }
    void send(ByteView datagram) override { pair.carry(index == 1, datagram); }
    void sendKeepalive() override {}
    void publishPendingTxBytes(std::int64_t bytes) override { pending = bytes; }
    void shutDown() override {}

    SimulatedPair& pair;
    int index;
    RudpChannelCore core;
    std::int64_t pending = 0;
    std::uint32_t sent = 0;
    std::uint32_t received = 0;
    std::uint32_t wrong = 0;
  };

  // Sends only queue: a core must not be called back from inside its own step.
  void carry(bool toA, ByteView datagram) {
    if (chance() < shape_.loss) return;
    Micros delay = shape_.delay;
    if (chance() < shape_.reorder)
      delay += Micros(std::uniform_int_distribution<Micros::rep>(1, shape_.holdBack.count())(random_));
    inFlight_.push({now_ + delay, order_++, toA, Bytes(datagram.begin(), datagram.end())});
    if (chance() < shape_.duplicate)
      inFlight_.push({now_ + delay + Micros(200), order_++, toA, Bytes(datagram.begin(), datagram.end())});
  }

  void feed() {
    for (Side* side : {&a_, &b_}) {
      while (side->sent < frames_ && side->pending < backlogLimit && !side->core.closed())
        side->core.sendFrame(numberedFrame(side->sent++), now_);
    }
  }

  bool finished() const {
    return a_.received == frames_ && b_.received == frames_ && a_.pending == 0 && b_.pending == 0;
  }

  double chance() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }

  PathShape shape_;
  std::mt19937 random_;
  std::uint32_t frames_;
  TimePoint now_ = start;
  std::uint64_t order_ = 0;
  std::priority_queue<Delivery, std::vector<Delivery>, std::greater<>> inFlight_;
  Side a_;
  Side b_;
};

struct SoakCase {
  double loss;
  std::uint32_t seed;

  friend void PrintTo(const SoakCase& c, std::ostream* out) { *out << c.loss * 100 << " % loss, seed " << c.seed; }
};

class RudpChannelSoakTest : public ::testing::TestWithParam<SoakCase> {};

// On a 40 ms round trip with the window full, a lost chunk draws a fast
// resend for every third of up to 31 duplicate acknowledgements, more from
// the surplus copies of the hole before it and from duplicated datagrams, so
// a single chunk is resent 15 or 16 times now and then while the peer
// answers all along. Such a run must not end the channel.
TEST_P(RudpChannelSoakTest, LossyPathDeliversEveryFrameAndNeverClosesOnALivePeer) {
  constexpr std::uint32_t frames = 4000;  // about 12 MB each way
  SimulatedPair pair({GetParam().loss}, GetParam().seed, frames);
  pair.run(std::chrono::seconds(900));
  SimulatedPair::Outcome out = pair.outcome();
  EXPECT_FALSE(out.closedA) << "after " << out.simulatedSeconds << " s";
  EXPECT_FALSE(out.closedB) << "after " << out.simulatedSeconds << " s";
  EXPECT_EQ(out.deliveredToA, frames);
  EXPECT_EQ(out.deliveredToB, frames);
  EXPECT_EQ(out.wrongFrames, 0u);
}

INSTANTIATE_TEST_SUITE_P(Loss, RudpChannelSoakTest,
                         ::testing::Values(SoakCase{0.03, 26}, SoakCase{0.05, 1}, SoakCase{0.10, 1}),
                         [](const ::testing::TestParamInfo<SoakCase>& param) {
                           return std::to_string(static_cast<int>(param.param.loss * 100)) + "Percent";
                         });

}  // namespace
}  // namespace varnox
