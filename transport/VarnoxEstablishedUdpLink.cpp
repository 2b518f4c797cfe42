/*
 * Frames outgoing datagrams for the path a link settled on and turns incoming ones back into the
 * peer's payload. The presence of a relay hash selects the form in both directions: without one
 * the bytes pass unchanged, with one they carry a relay head. The methods are const and use only
 * fields set at construction, so sending and receiving need no order between them.
 */
#include "transport/VarnoxEstablishedUdpLink.hpp"

#include "platform/net/UdpSocket.hpp"
#include "transport/VarnoxRelayDatagram.hpp"

namespace varnox {

VarnoxEstablishedUdpLink::VarnoxEstablishedUdpLink(int fd, std::string tier, platform::Ipv4SocketAddress remoteAddr,
                                                   std::optional<RelaySessionHash> relayHash, bool isHost,
                                                   std::optional<PunchTag> punchTag, Clock::time_point establishedAt,
                                                   std::optional<VarnoxUdpPath> otherProvenPath)
    : fd_(fd),
      tier_(std::move(tier)),
      remoteAddr_(remoteAddr),
      relayHash_(relayHash),
      isHost_(isHost),
      punchTag_(punchTag),
      establishedAt_(establishedAt),
      otherProvenPath_(std::move(otherProvenPath)) {}

void VarnoxEstablishedUdpLink::sendPayload(ByteView payload) const {
  if (!relayHash_) {
    platform::udp::sendTo(fd_, payload, remoteAddr_);
    return;
  }
  // Head and payload are handed over as two pieces, so the payload is not copied into a joined
  // buffer here.
  VarnoxRelayDatagram::DataHead head = VarnoxRelayDatagram::dataHead(*relayHash_);
  platform::udp::sendTo(fd_, head, payload, remoteAddr_);
}

void VarnoxEstablishedUdpLink::sendKeepalive() const {
  if (!relayHash_) return;
  platform::udp::sendTo(fd_, VarnoxRelayDatagram::keepaliveDatagram(*relayHash_, isHost_), remoteAddr_);
}

namespace {

std::optional<ByteView> overPath(ByteView datagram, const platform::Ipv4SocketAddress& from,
                                 const platform::Ipv4SocketAddress& addr,
                                 const std::optional<RelaySessionHash>& relayHash) {
  if (from != addr) return std::nullopt;
  if (!relayHash) return datagram;
  return VarnoxRelayDatagram::dataPayloadFor(datagram, *relayHash);
}

}  // namespace

std::optional<ByteView> VarnoxEstablishedUdpLink::inboundPayload(ByteView datagram,
                                                                 const platform::Ipv4SocketAddress& from) const {
  // The source address picks the path, and that path's own hash decides the unwrapping. On a
  // direct link whose other path is the relay, a datagram from the relay's address is unwrapped
  // although relayHash_ is empty.
  if (from == remoteAddr_) return overPath(datagram, from, remoteAddr_, relayHash_);
  if (otherProvenPath_) return overPath(datagram, from, otherProvenPath_->addr, otherProvenPath_->relayHash);
  return std::nullopt;
}

}  // namespace varnox
