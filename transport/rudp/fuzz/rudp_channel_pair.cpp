// Two reliable-channel cores back to back over a path the fuzzer runs: which
// datagram in flight arrives next (reordering), which is lost, which arrives
// twice, when time moves on, what each side sends, reads and closes. The
// oracle: every frame comes out on the other side once, whole and in order;
// a channel closes only for one of its own reasons (the peer's FIN, 45 s
// without a word from the peer, a chunk past its timed retransmissions, a
// seventeenth unread frame, or its owner's close); and once the fuzzer stops,
// a lossless path finishes every stream that is still open.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/base/ByteReader.hpp"
#include "platform/base/Check.hpp"
#include "transport/rudp/RudpChannelCore.hpp"
#include "transport/rudp/RudpDatagram.hpp"
#include "transport/rudp/RudpSeq.hpp"
#include "transport/rudp/VarnoxRudpError.hpp"

namespace {

using namespace varnox;
using TimePoint = RudpChannelCore::TimePoint;
using std::chrono::milliseconds;

constexpr std::size_t maxStreamBytes = 96 * 1024;
constexpr std::size_t maxUnreadFrames = RudpChannelCore::maxReadyFrames;

const platform::Ipv4SocketAddress addrA{0x0A000001u, 41000};
const platform::Ipv4SocketAddress addrB{0x0A000002u, 41001};

VarnoxEstablishedUdpLink linkTo(const platform::Ipv4SocketAddress& peer, TimePoint now) {
  return {-1, "P2P", peer, std::nullopt, false, std::nullopt, now};
}

Bytes frameBytes(std::size_t size, std::uint8_t fill) {
  Bytes frame(size);
  for (std::size_t i = 0; i < size; ++i) frame[i] = static_cast<std::uint8_t>(fill + i * 29 + (i >> 8));
  return frame;
}

class Side final : public RudpChannelCore::Io {
 public:
  Side(const platform::Ipv4SocketAddress& self, const platform::Ipv4SocketAddress& peer, TimePoint now,
       std::uint32_t firstSeq, bool readsWithReaders)
      : self_(self),
        readsWithReaders_(readsWithReaders),
        core_(linkTo(peer, now), *this, now, firstSeq),
        ackedUpTo_(firstSeq - 1),
        lastHeard_(now) {
    if (!readsWithReaders_) core_.setControlFrameHandler([this](Bytes frame) { accept(frame); });
  }

  void connect(Side& peer, std::deque<Bytes>& outbound) {
    peer_ = &peer;
    outbound_ = &outbound;
  }

  // The Io side: datagrams only queue, since a core must not be called back
  // from inside its own step.
  void send(ByteView datagram) override {
    VARNOX_CHECK(!shutDown_);
    VARNOX_CHECK(datagram.size() <= RudpDatagram::maxLen);
    std::optional<RudpDatagram> parsed = RudpDatagram::parse(datagram);
    VARNOX_CHECK(parsed.has_value());
    if (parsed->is(RudpKind::fin)) ++fins_;
    if (parsed->is(RudpKind::data) && inTick_) ++timedSends_[parsed->seq];
    outbound_->emplace_back(datagram.begin(), datagram.end());
  }
  void sendKeepalive() override { VARNOX_CHECK(!shutDown_); }
  void publishPendingTxBytes(std::int64_t bytes) override {
    VARNOX_CHECK(bytes >= 0);
    pending_ = bytes;
  }
  void shutDown() override {
    VARNOX_CHECK(!shutDown_);
    shutDown_ = true;
  }

  void sendFrame(std::size_t size, std::uint8_t fill, TimePoint now) {
    if (core_.closed() || streamBytes_ + size > maxStreamBytes) return;
    streamBytes_ += size;
    sent_.push_back(frameBytes(size, fill));
    call([&] { core_.sendFrame(sent_.back(), now); });
    VARNOX_CHECK(!core_.closed());
  }

  void deliver(ByteView datagram, TimePoint now) {
    std::optional<RudpDatagram> parsed = RudpDatagram::parse(datagram);
    VARNOX_CHECK(parsed.has_value());
    bool wasClosed = core_.closed();
    if (!wasClosed) {
      lastHeard_ = now;
      if (RudpSeq::after(parsed->ack, ackedUpTo_)) ackedUpTo_ = parsed->ack;
    }
    call([&] { core_.receive(datagram, peer_->self_, now); });
    if (wasClosed || !core_.closed()) return;
    if (parsed->is(RudpKind::fin)) {
      VARNOX_CHECK(fins_ == 0);
      VARNOX_CHECK(peer_->core_.closed());
      return;
    }
    // The only other cause: a frame arrived while the unread ones filled
    // the store. The sixteen stay readable, the newest is lost.
    VARNOX_CHECK(parsed->is(RudpKind::data) && readsWithReaders_ && fins_ == 2);
    std::size_t readable = 0;
    while (readAfterClose()) ++readable;
    VARNOX_CHECK(readable == maxUnreadFrames);
    overflowed_ = true;
  }

  void tick(TimePoint now) {
    bool wasClosed = core_.closed();
    inTick_ = true;
    call([&] { core_.tick(now); });
    inTick_ = false;
    if (wasClosed || !core_.closed()) return;
    VARNOX_CHECK(fins_ == 0);
    auto oldest = timedSends_.find(ackedUpTo_ + 1);
    bool pastRetryLimit = oldest != timedSends_.end() && oldest->second > RudpChannelCore::maxRetries;
    VARNOX_CHECK(pastRetryLimit || now - lastHeard_ > RudpChannelCore::idleLimit);
  }

  void close() {
    bool wasClosed = core_.closed();
    call([&] { core_.close(); });
    VARNOX_CHECK(core_.closed());
    VARNOX_CHECK(fins_ == (wasClosed ? 0 : 2));
  }

  void read() {
    if (!readsWithReaders_) return;
    std::uint64_t token = nextToken_++;
    bool wasClosed = core_.closed();
    std::optional<std::uint64_t> id;
    call([&] {
      id = core_.readNextFrame([this, token](platform::Outcome<Bytes> outcome) { complete(token, outcome); });
    });
    VARNOX_CHECK(core_.closed() == wasClosed);
    if (id) waiting_.push_back({*id, token});
  }

  void expireOldestReader() {
    if (waiting_.empty()) return;
    Waiter waiter = waiting_.front();
    expiring_ = waiter.token;
    call([&] { core_.expireReader(waiter.id); });
    expiring_.reset();
    VARNOX_CHECK(waiting_.empty() || waiting_.front().token != waiter.token);
  }

  // Takes the stored frames and leaves one reader waiting, so that a
  // lossless path can carry every frame.
  void keepReading() {
    while (readsWithReaders_ && waiting_.empty() && !core_.closed()) read();
  }

  bool closed() const { return core_.closed(); }
  bool finished() const { return !overflowed_ && received_ == peer_->sent_.size() && pending_ == 0; }

 private:
  struct Waiter {
    std::uint64_t id;
    std::uint64_t token;
  };

  template <typename F>
  void call(F step) {
    fins_ = 0;
    step();
  }

  void accept(const Bytes& frame) {
    VARNOX_CHECK(received_ < peer_->sent_.size());
    VARNOX_CHECK(frame == peer_->sent_[received_]);
    ++received_;
  }

  void complete(std::uint64_t token, platform::Outcome<Bytes>& outcome) {
    if (!waiting_.empty() && waiting_.front().token == token) waiting_.pop_front();
    for (const Waiter& w : waiting_) VARNOX_CHECK(w.token != token);
    try {
      accept(outcome.get());
    } catch (const VarnoxRudpError& error) {
      if (error.code() == VarnoxRudpError::handshakeTimeoutCode) {
        VARNOX_CHECK(expiring_ == token);
      } else {
        VARNOX_CHECK(error.code() == VarnoxRudpError::closedCode);
        VARNOX_CHECK(shutDown_);
      }
    }
  }

  // A read on the closed channel: true when it gave a stored frame.
  bool readAfterClose() {
    std::size_t before = received_;
    std::optional<std::uint64_t> id =
        core_.readNextFrame([this](platform::Outcome<Bytes> outcome) { complete(0, outcome); });
    VARNOX_CHECK(!id.has_value());
    return received_ == before + 1;
  }

  const platform::Ipv4SocketAddress self_;
  const bool readsWithReaders_;
  RudpChannelCore core_;
  Side* peer_ = nullptr;
  std::deque<Bytes>* outbound_ = nullptr;
  // What the current call into the core sent, so that a close can be
  // checked against its cause.
  int fins_ = 0;
  bool inTick_ = false;
  bool shutDown_ = false;
  bool overflowed_ = false;
  std::int64_t pending_ = 0;

  std::vector<Bytes> sent_;
  std::size_t streamBytes_ = 0;
  std::size_t received_ = 0;
  std::deque<Waiter> waiting_;
  std::uint64_t nextToken_ = 1;
  std::optional<std::uint64_t> expiring_;

  // What this side has heard from its peer, as the rules count it.
  std::uint32_t ackedUpTo_;
  TimePoint lastHeard_;
  std::unordered_map<std::uint32_t, int> timedSends_;
};

class Path {
 public:
  Path(std::uint8_t flags, TimePoint now)
      : now_(now),
        a_(addrA, addrB, now, firstSeq(flags), (flags & 2) != 0),
        b_(addrB, addrA, now, firstSeq(flags), (flags & 4) != 0) {
    a_.connect(b_, towardB_);
    b_.connect(a_, towardA_);
  }

  Side& side(bool b) { return b ? b_ : a_; }
  std::deque<Bytes>& wire(bool towardB) { return towardB ? towardB_ : towardA_; }
  TimePoint now() const { return now_; }

  // Delivers (and removes, unless `keep`) the datagram at `index` of one direction.
  void deliver(bool towardB, std::size_t index, bool keep) {
    std::deque<Bytes>& queue = wire(towardB);
    if (queue.empty()) return;
    index %= queue.size();
    Bytes datagram = queue[index];
    if (!keep) queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(index));
    side(towardB).deliver(datagram, now_);
  }

  void drop(bool towardB, std::size_t index) {
    std::deque<Bytes>& queue = wire(towardB);
    if (!queue.empty()) queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(index % queue.size()));
  }

  void advance(TimePoint::duration step) {
    now_ += step;
    a_.tick(now_);
    b_.tick(now_);
  }

  // Without loss, in order, with the timer running: every open stream must finish.
  void drain() {
    const TimePoint giveUp = now_ + std::chrono::seconds(200);
    while (!a_.closed() && !b_.closed()) {
      a_.keepReading();
      b_.keepReading();
      while (!towardA_.empty() || !towardB_.empty()) {
        if (!towardB_.empty()) deliver(true, 0, false);
        if (!towardA_.empty()) deliver(false, 0, false);
        if (a_.closed() || b_.closed()) return;
        a_.keepReading();
        b_.keepReading();
      }
      if (a_.finished() && b_.finished()) return;
      VARNOX_CHECK(now_ < giveUp);
      advance(milliseconds(25));
    }
  }

 private:
  // Half the runs number their chunks across the wrap.
  static std::uint32_t firstSeq(std::uint8_t flags) { return (flags & 1) ? 0xFFFFFFE0u : 1u; }

  TimePoint now_;
  std::deque<Bytes> towardA_;
  std::deque<Bytes> towardB_;
  Side a_;
  Side b_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader input(ByteView(data, size));
  Path path(input.u8().value_or(0), TimePoint{} + std::chrono::hours(1));
  while (input.remaining() > 0) {
    std::uint8_t op = *input.u8();
    std::uint8_t arg = input.u8().value_or(0);
    bool b = (op & 0x80) != 0;
    switch (op % 9) {
      case 0: {
        // Mostly small frames; now and then one of many chunks.
        std::size_t length = 1 + arg + ((op & 0x40) ? std::size_t{input.u8().value_or(0)} * 128 : 0);
        path.side(b).sendFrame(length, static_cast<std::uint8_t>(op ^ arg), path.now());
        break;
      }
      case 1:
        path.deliver(b, arg, false);
        break;
      case 2:
        path.drop(b, arg);
        break;
      case 3:
        path.deliver(b, arg, true);
        break;
      case 4:
        for (std::size_t n = arg % 64u + 1u; n > 0 && !path.wire(b).empty(); --n) path.deliver(b, 0, false);
        break;
      case 5:
        path.advance(milliseconds(5) * (arg % 64) +
                     ((arg & 0xC0) == 0xC0 ? std::chrono::seconds(arg % 50) : std::chrono::seconds(0)));
        break;
      case 6:
        path.side(b).read();
        break;
      case 7:
        path.side(b).expireOldestReader();
        break;
      case 8:
        if (arg == 0xCC) path.side(b).close();
        break;
    }
  }
  path.drain();
  return 0;
}
