#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Bytes.hpp"
#include "platform/net/Ipv4SocketAddress.hpp"
#include "transport/VarnoxEstablishedUdpLink.hpp"
#include "transport/VarnoxUdpBroker.hpp"

namespace varnox {

// The decisions of link establishment, without a socket or a clock of its
// own: the caller passes the time into every step, hands over each datagram
// it receives and sends what the `send` callback asks for. The blocking loop
// of VarnoxPosixUdp::establishLink drives it; tests drive it with simulated
// time.
class VarnoxLinkEstablishment {
 public:
  using Clock = std::chrono::steady_clock;
  using Send = std::function<void(ByteView datagram, const platform::Ipv4SocketAddress& to)>;

  struct Relay {
    platform::Ipv4SocketAddress addr;
    RelaySessionHash hash;
    // Absent when the token could not be encoded: nothing is ever registered then.
    std::optional<Bytes> registerDatagram;
  };

  struct Setup {
    PunchTag tag;
    std::vector<platform::Ipv4SocketAddress> lanTargets;     // highest priority first
    std::vector<platform::Ipv4SocketAddress> publicTargets;  // in the peer's order
    std::optional<Relay> relay;                              // only when its endpoint resolved
    bool isHost = false;
  };

  static constexpr Clock::duration roundInterval = std::chrono::milliseconds(60);
  static constexpr Clock::duration publicDelayWithLan = std::chrono::milliseconds(120);
  static constexpr Clock::duration relayDelay = std::chrono::milliseconds(650);

  VarnoxLinkEstablishment(Setup setup, Clock::time_point start, Send send);

  Clock::duration publicDelay() const { return publicDelay_; }
  Clock::duration relayStartDelay() const { return relayDelay_; }

  // Sends a round when one is due.
  void poll(Clock::time_point now);
  // Handles one received datagram; the link once it is established.
  std::optional<VarnoxEstablishedUdpLink> receive(ByteView datagram, const platform::Ipv4SocketAddress& from,
                                                  Clock::time_point now, int fd);

  bool registered() const { return registered_; }
  bool peerProbedViaRelay() const { return peerProbedViaRelay_; }
  const std::optional<platform::Ipv4SocketAddress>& learnedProber() const { return learnedProber_; }

 private:
  void sendRound(Clock::time_point now);
  void sendViaRelay(const Bytes& wrapped);
  std::optional<VarnoxEstablishedUdpLink> fromRelay(ByteView datagram, Clock::time_point now, int fd);
  std::optional<VarnoxEstablishedUdpLink> fromDirect(ByteView datagram, const platform::Ipv4SocketAddress& from,
                                                     Clock::time_point now, int fd);

  Setup setup_;
  Clock::time_point start_;
  Send send_;
  Clock::duration publicDelay_;
  Clock::duration relayDelay_;
  VarnoxUdpBroker::PunchDatagram probe_;
  VarnoxUdpBroker::PunchDatagram ack_;
  Bytes relayProbe_;
  Bytes relayAck_;

  std::optional<Clock::time_point> nextRound_;
  std::optional<platform::Ipv4SocketAddress> learnedProber_;
  // The latest direct source of an authenticated punch datagram: the direct
  // path the peer has proven, kept in case the link settles on the relay.
  std::optional<platform::Ipv4SocketAddress> provenDirect_;
  bool registered_ = false;
  bool peerProbedViaRelay_ = false;
};

}  // namespace varnox
