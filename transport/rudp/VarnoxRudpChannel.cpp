#include "transport/rudp/VarnoxRudpChannel.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/base/Check.hpp"
#include "transport/rudp/VarnoxRudpError.hpp"

namespace varnox {
namespace {

constexpr auto tickInterval = std::chrono::milliseconds(25);
// A control handler queued while a pass runs then takes effect before the
// frames read after it could outnumber those the channel parks unread.
static_assert(RudpSocketReader::passLimit <= RudpChannelCore::maxReadyFrames);
// Longer waits are no use to a handshake and would overflow the timer's clock.
constexpr double longestReadTimeout = 86400.0;

platform::DispatchQueue::Duration readTimeout(double seconds) {
  double clamped = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, longestReadTimeout);
  return std::chrono::duration_cast<platform::DispatchQueue::Duration>(std::chrono::duration<double>(clamped));
}

platform::Outcome<Bytes> deallocated() {
  return platform::Outcome<Bytes>::failure(std::make_exception_ptr(VarnoxRudpError::deallocated()));
}

// A reader's completion shared by the channel and the reader's time-out, so
// that the time-out can still fail the reader when the channel is gone. Both
// run on the channel's queue.
class OnceCompletion {
 public:
  explicit OnceCompletion(RudpChannelCore::FrameCompletion completion) : completion_(std::move(completion)) {}

  void complete(platform::Outcome<Bytes> outcome) {
    if (!completion_) return;
    RudpChannelCore::FrameCompletion completion = std::move(completion_);
    completion_ = nullptr;
    completion(std::move(outcome));
  }

 private:
  RudpChannelCore::FrameCompletion completion_;
};

}  // namespace

std::shared_ptr<VarnoxRudpChannel> VarnoxRudpChannel::create(VarnoxEstablishedUdpLink link, platform::UniqueFd socket,
                                                             MediaHandler onMediaPacket, ClosedHandler onClosed,
                                                             platform::MonotonicClock& clock) {
  auto channel = std::make_shared<VarnoxRudpChannel>(Passkey{}, std::move(link), std::move(socket),
                                                     std::move(onMediaPacket), std::move(onClosed), clock);
  // The loops start on the queue, so that no handler can race their set-up.
  channel->queue_.async([weak = channel->weak_from_this()] {
    if (auto self = weak.lock()) self->startLoops();
  });
  return channel;
}

VarnoxRudpChannel::VarnoxRudpChannel(Passkey, VarnoxEstablishedUdpLink link, platform::UniqueFd socket,
                                     MediaHandler onMediaPacket, ClosedHandler onClosed,
                                     platform::MonotonicClock& clock)
    : link_(std::move(link)),
      socket_(std::move(socket)),
      clock_(clock),
      queue_("app.varnox.rudp"),
      core_(link_, *this, clock.now()) {
  VARNOX_CHECK(socket_.get() == link_.fd());
  core_.setHandlers(std::move(onMediaPacket), std::move(onClosed));
}

// The timer and the read source cancel as they go, and the read source (or,
// before the loops started, socket_) closes the socket.
VarnoxRudpChannel::~VarnoxRudpChannel() {
  std::lock_guard lock(fdLock_);
  fdClosed_ = true;
}

void VarnoxRudpChannel::startLoops() {
  std::weak_ptr<VarnoxRudpChannel> weak = weak_from_this();
  readSource_ = std::make_unique<platform::SocketReadWatch>(queue_, std::move(socket_), [weak] {
    if (auto self = weak.lock()) self->drainSocket();
  });
  timer_ = std::make_unique<platform::DispatchTimer>(queue_, tickInterval, tickInterval, [weak] {
    if (auto self = weak.lock()) self->tick();
  });
}

void VarnoxRudpChannel::drainSocket() {
  if (core_.closed()) return;
  reader_.readPass(link_.fd(), [this](ByteView datagram, const platform::Ipv4SocketAddress& from) {
    core_.receive(datagram, from, clock_.now());
    return !core_.closed();
  });
}

void VarnoxRudpChannel::tick() { core_.tick(clock_.now()); }

void VarnoxRudpChannel::sendFrame(Bytes frame) {
  queue_.async([weak = weak_from_this(), frame = std::move(frame)] {
    if (auto self = weak.lock()) self->core_.sendFrame(frame, self->clock_.now());
  });
}

void VarnoxRudpChannel::readNextFrame(double timeoutSeconds, FrameCompletion completion) {
  auto once = std::make_shared<OnceCompletion>(std::move(completion));
  queue_.async([weak = weak_from_this(), timeout = readTimeout(timeoutSeconds), once] {
    auto self = weak.lock();
    if (!self) {
      once->complete(deallocated());
      return;
    }
    std::optional<std::uint64_t> id =
        self->core_.readNextFrame([once](platform::Outcome<Bytes> outcome) { once->complete(std::move(outcome)); });
    if (!id) return;
    self->queue_.after(timeout, [weak, id = *id, once] {
      if (auto channel = weak.lock()) {
        channel->core_.expireReader(id);
      } else {
        once->complete(deallocated());
      }
    });
  });
}

void VarnoxRudpChannel::setControlFrameHandler(FrameHandler handler) {
  queue_.async([weak = weak_from_this(), handler = std::move(handler)]() mutable {
    if (auto self = weak.lock()) self->core_.setControlFrameHandler(std::move(handler));
  });
}

void VarnoxRudpChannel::setHandlers(MediaHandler onMediaPacket, ClosedHandler onClosed) {
  queue_.async(
      [weak = weak_from_this(), onMediaPacket = std::move(onMediaPacket), onClosed = std::move(onClosed)]() mutable {
        if (auto self = weak.lock()) self->core_.setHandlers(std::move(onMediaPacket), std::move(onClosed));
      });
}

void VarnoxRudpChannel::close() {
  queue_.async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->core_.close();
  });
}

std::int64_t VarnoxRudpChannel::pendingTxBytes() const {
  std::lock_guard lock(fdLock_);
  return pendingTxBytes_;
}

void VarnoxRudpChannel::sendMedia(ByteView datagram) {
  std::lock_guard lock(fdLock_);
  if (!fdClosed_) link_.sendPayload(datagram);
}

void VarnoxRudpChannel::send(ByteView datagram) {
  std::lock_guard lock(fdLock_);
  if (!fdClosed_) link_.sendPayload(datagram);
}

void VarnoxRudpChannel::sendKeepalive() {
  {
    std::lock_guard lock(fdLock_);
    if (fdClosed_) return;
  }
  // Nothing can set fdClosed while a step of the queue runs: closing is such a step.
  link_.sendKeepalive();
}

void VarnoxRudpChannel::publishPendingTxBytes(std::int64_t bytes) {
  std::lock_guard lock(fdLock_);
  pendingTxBytes_ = bytes;
}

void VarnoxRudpChannel::shutDown() {
  {
    std::lock_guard lock(fdLock_);
    fdClosed_ = true;
  }
  if (timer_) timer_->cancel();
  timer_.reset();
  if (readSource_) readSource_->cancel();
  readSource_.reset();
}

}  // namespace varnox
