// The media datagrams: opening and routing what arrives, sealing what leaves.
#include <algorithm>

#include "core/media/FastInputEncoder.hpp"
#include "viewer/client/VarnoxClientInternals.hpp"

namespace varnox {
namespace {

constexpr std::uint16_t defaultMediaPort = 48111;

}  // namespace

void VarnoxClient::installMediaKeysOnUdpQueue(std::uint64_t sessionId, const SessionKeys& keys) {
  media_.install(sessionId, keys);
}

void VarnoxClient::handleIncomingUdpDatagram(ByteView datagram) {
  udpQueue_.async([weak = weak_from_this(), datagram = Bytes(datagram.begin(), datagram.end())] {
    auto self = weak.lock();
    if (!self || self->isStopped()) return;
    self->media_.receive(datagram, *self->mediaSink_);
  });
}

void VarnoxClient::sendUdpPacket(UdpKind kind, Bytes payload) {
  udpQueue_.async([weak = weak_from_this(), kind, payload = std::move(payload)] {
    auto self = weak.lock();
    if (!self) return;
    // The counter is used up before the road is known, as the host expects
    // gaps to be no more than lost datagrams.
    std::optional<Bytes> sealed = self->media_.seal(kind, payload);
    if (!sealed) return;
    std::shared_ptr<ClientChannel> channel;
    std::shared_ptr<platform::UdpConnection> udp;
    {
      std::lock_guard lock(self->stateLock_);
      channel = self->rudpChannel_;
      udp = self->udpConn_;
    }
    // The reliable channel's link wins when both exist.
    if (channel) {
      channel->sendMedia(*sealed);
    } else if (udp) {
      udp->send(*sealed);
    }
  });
}

std::shared_ptr<platform::UdpConnection> VarnoxClient::currentUdp() const {
  std::lock_guard lock(stateLock_);
  return udpConn_;
}

void VarnoxClient::startUdp(const std::string& host, std::uint16_t port, std::uint64_t generation) {
  platform::UdpConnection::open(
      udpQueue_.executor(), host, port == 0 ? defaultMediaPort : port,
      [weak = weak_from_this(), generation](platform::SysResult<std::shared_ptr<platform::UdpConnection>> opened) {
        auto self = weak.lock();
        // A media path that cannot be opened is not reported: the session
        // goes on over its control channel, whose keepalive judges it.
        if (!self || !opened) return;
        std::shared_ptr<platform::UdpConnection> connection = *opened;
        std::shared_ptr<platform::UdpConnection> replaced;
        bool current = false;
        {
          std::lock_guard lock(self->stateLock_);
          current = !self->isStopped_ && self->sessionGeneration_ == generation;
          if (current) replaced = std::exchange(self->udpConn_, connection);
        }
        if (!current) return connection->cancel();
        if (replaced) replaced->cancel();
        connection->start(
            [weak] {
              if (auto client = weak.lock()) client->sendUdpPacket(UdpKind::udpBind, {});
            },
            // Already on the UDP queue: each datagram is handled as it is read,
            // stamped with the time its pass began.
            [weak](ByteView datagram) {
              auto client = weak.lock();
              if (client && !client->isStopped()) client->media_.receiveInPass(datagram, *client->mediaSink_);
            },
            [weak] {
              if (auto client = weak.lock()) client->media_.beginPass();
            });
      });
}

void VarnoxClient::sendFastPointerRel(float dx, float dy) {
  const FastInputRecord record = FastInputEncoder::pointerRel(dx, dy);
  sendUdpPacket(UdpKind::fastInput, Bytes(record.begin(), record.end()));
}

void VarnoxClient::sendFastScrollHiRes(float dx, float dy) {
  const FastInputRecord record = FastInputEncoder::scrollHiRes(dx, dy);
  sendUdpPacket(UdpKind::fastInput, Bytes(record.begin(), record.end()));
}

void VarnoxClient::sendFastPointerAbs(float nx, float ny) {
  const FastInputRecord record = FastInputEncoder::pointerAbs(nx, ny);
  sendUdpPacket(UdpKind::fastInput, Bytes(record.begin(), record.end()));
}

void VarnoxClient::sendFastPointerRawRel(float dx, float dy) {
  const FastInputRecord record = FastInputEncoder::pointerRawRel(dx, dy);
  sendUdpPacket(UdpKind::fastInput, Bytes(record.begin(), record.end()));
}

void VarnoxClient::requestIdr() {
  netQueue_.async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->requestIdrOnNetQueue();
  });
}

void VarnoxClient::requestIdrOnNetQueue() {
  const TimePoint now = mediaClock_.now();
  const double seconds = std::clamp(std::max(stats_.rttMs / 1000.0, 0.0) * 2.5 + 0.15, 0.35, 1.2);
  const auto interval = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
  if (lastIdrRequestTime_ && now - *lastIdrRequestTime_ <= interval) return;
  // Taken before the send: a request dropped for lack of keys still holds back the next.
  lastIdrRequestTime_ = now;
  sendMessageOnNetQueue({{"type", "request_idr"}});
}

}  // namespace varnox
