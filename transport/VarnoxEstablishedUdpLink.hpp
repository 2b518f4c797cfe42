#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Bytes.hpp"
#include "platform/net/Ipv4SocketAddress.hpp"

namespace varnox {

using RelaySessionHash = std::array<std::uint8_t, 16>;
using PunchTag = std::array<std::uint8_t, 16>;

// One way of reaching the peer: straight to its address, or through the
// relay at `addr` wrapped under the relay session hash.
struct VarnoxUdpPath {
  platform::Ipv4SocketAddress addr;
  std::optional<RelaySessionHash> relayHash;

  friend bool operator==(const VarnoxUdpPath&, const VarnoxUdpPath&) = default;
};

// The UDP path that link establishment settled on. An immutable value, copied
// freely, that borrows the socket: its owner (the BoundSocket, then the
// reliable channel that takes it over) keeps it open while the link is used.
//
// Both ends decide on the first acknowledgement each receives, so one end can
// settle on the direct path while the other settles on the relay. The link
// therefore also carries `otherProvenPath`: the other path, when an
// authenticated punch datagram arrived over it during establishment. Inbound
// datagrams are accepted over either path; sending uses the link's own.
class VarnoxEstablishedUdpLink {
 public:
  using Clock = std::chrono::steady_clock;

  VarnoxEstablishedUdpLink(int fd, std::string tier, platform::Ipv4SocketAddress remoteAddr,
                           std::optional<RelaySessionHash> relayHash, bool isHost, std::optional<PunchTag> punchTag,
                           Clock::time_point establishedAt,
                           std::optional<VarnoxUdpPath> otherProvenPath = std::nullopt);

  int fd() const { return fd_; }
  // "LAN", "P2P" or "Relay".
  const std::string& tier() const { return tier_; }
  // The peer's address on a direct link, the relay's on a relayed one.
  const platform::Ipv4SocketAddress& remoteAddr() const { return remoteAddr_; }
  // Present only on a relayed link.
  const std::optional<RelaySessionHash>& relayHash() const { return relayHash_; }
  bool isHost() const { return isHost_; }
  const std::optional<PunchTag>& punchTag() const { return punchTag_; }
  // Monotonic: the channel measures how long probes are still answered from it.
  Clock::time_point establishedAt() const { return establishedAt_; }
  const std::optional<VarnoxUdpPath>& otherProvenPath() const { return otherProvenPath_; }

  // One datagram to the peer: unchanged on a direct link, as a relay data
  // datagram on a relayed one. Send errors are ignored. Safe from any thread;
  // the caller makes sure the socket is still open.
  void sendPayload(ByteView payload) const;
  // The relay keepalive on a relayed link (role byte 1 on the host); nothing
  // on a direct one.
  void sendKeepalive() const;

  // The datagram as the peer sent it, when it came from the peer over the
  // link's path or its other proven path: a direct datagram unchanged, a
  // relay data datagram of this session without its relay head (a view into
  // `datagram`). Nothing for anything else, including every other relay datagram.
  std::optional<ByteView> inboundPayload(ByteView datagram, const platform::Ipv4SocketAddress& from) const;

 private:
  int fd_;
  std::string tier_;
  platform::Ipv4SocketAddress remoteAddr_;
  std::optional<RelaySessionHash> relayHash_;
  bool isHost_;
  std::optional<PunchTag> punchTag_;
  Clock::time_point establishedAt_;
  std::optional<VarnoxUdpPath> otherProvenPath_;
};

}  // namespace varnox
