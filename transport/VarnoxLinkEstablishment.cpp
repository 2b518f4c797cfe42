/*
 * Runs the punching exchange that finds a working path to the peer. Rounds started by poll() send
 * probes to the LAN, public and relay targets as their delays expire, while receive() answers the
 * peer's probes and waits for an ack. An ack under the shared tag shows that the peer got one of
 * our probes, so it ends the exchange with a link over the path it came by. A probe proves only
 * the opposite direction; it is remembered so that later rounds repeat the ack and the finished
 * link can accept the other path too.
 */
#include "transport/VarnoxLinkEstablishment.hpp"

#include "transport/VarnoxRelayDatagram.hpp"

namespace varnox {

using VarnoxUdpBroker::PunchType;

VarnoxLinkEstablishment::VarnoxLinkEstablishment(Setup setup, Clock::time_point start, Send send)
    : setup_(std::move(setup)),
      start_(start),
      send_(std::move(send)),
      probe_(VarnoxUdpBroker::punchDatagram(PunchType::probe, setup_.tag)),
      ack_(VarnoxUdpBroker::punchDatagram(PunchType::ack, setup_.tag)) {
  // With LAN targets, public probes start at 120 ms and the relay at 650 ms. With public targets
  // only, they start at 0 and 650 ms; with neither, the relay starts at once because there is
  // nothing to wait for.
  if (!setup_.lanTargets.empty()) {
    publicDelay_ = publicDelayWithLan;
    relayDelay_ = relayDelay;
  } else {
    publicDelay_ = Clock::duration::zero();
    relayDelay_ = setup_.publicTargets.empty() ? Clock::duration::zero() : relayDelay;
  }
  if (setup_.relay) {
    relayProbe_ = VarnoxRelayDatagram::dataDatagram(setup_.relay->hash, probe_);
    relayAck_ = VarnoxRelayDatagram::dataDatagram(setup_.relay->hash, ack_);
  }
}

void VarnoxLinkEstablishment::poll(Clock::time_point now) {
  if (nextRound_ && now < *nextRound_) return;
  // Counted from this call, not from the previous due time, so a late poll causes no burst of
  // catch-up rounds. After a round at 0 ms, a poll at 59 ms does nothing, one at 66 ms sends, and
  // the next round is due at 126 ms.
  nextRound_ = now + roundInterval;
  sendRound(now);
}

void VarnoxLinkEstablishment::sendRound(Clock::time_point now) {
  for (const auto& target : setup_.lanTargets) send_(probe_, target);
  // Repeated each round because an earlier ack may have been lost.
  if (learnedProber_) send_(ack_, *learnedProber_);
  Clock::duration elapsed = now - start_;
  if (elapsed >= publicDelay_)
    for (const auto& target : setup_.publicTargets) send_(probe_, target);
  if (setup_.relay && elapsed >= relayDelay_) {
    // Registration is asked for again each round until the relay confirms it; only then do rounds
    // send probes through the relay.
    if (registered_) {
      sendViaRelay(relayProbe_);
      if (peerProbedViaRelay_) sendViaRelay(relayAck_);
    } else if (setup_.relay->registerDatagram) {
      send_(*setup_.relay->registerDatagram, setup_.relay->addr);
    }
  }
}

void VarnoxLinkEstablishment::sendViaRelay(const Bytes& wrapped) { send_(wrapped, setup_.relay->addr); }

std::optional<VarnoxEstablishedUdpLink> VarnoxLinkEstablishment::receive(ByteView datagram,
                                                                         const platform::Ipv4SocketAddress& from,
                                                                         Clock::time_point now, int fd) {
  // The relay's address is tested first, so its datagrams cannot be taken for a direct path.
  if (setup_.relay && from == setup_.relay->addr) return fromRelay(datagram, now, fd);
  return fromDirect(datagram, from, now, fd);
}

std::optional<VarnoxEstablishedUdpLink> VarnoxLinkEstablishment::fromRelay(ByteView datagram, Clock::time_point now,
                                                                           int fd) {
  const Relay& relay = *setup_.relay;
  if (VarnoxRelayDatagram::isRegisteredFor(datagram, relay.hash)) {
    registered_ = true;
    // Probes at once instead of waiting up to 60 ms for the next round.
    sendViaRelay(relayProbe_);
    return std::nullopt;
  }
  std::optional<ByteView> inner = VarnoxRelayDatagram::dataPayloadFor(datagram, relay.hash);
  if (!inner) return std::nullopt;
  std::optional<PunchType> type = VarnoxUdpBroker::readPunchDatagram(*inner, setup_.tag);
  if (!type) return std::nullopt;
  if (*type == PunchType::probe) {
    sendViaRelay(relayAck_);
    peerProbedViaRelay_ = true;
    return std::nullopt;
  }
  // The caller stops polling once it has the link, so no later round would repeat this ack.
  // Sending it twice lets the peer finish even if one copy is lost.
  sendViaRelay(relayAck_);
  sendViaRelay(relayAck_);
  std::optional<VarnoxUdpPath> other;
  if (provenDirect_) other = VarnoxUdpPath{*provenDirect_, std::nullopt};
  return VarnoxEstablishedUdpLink(fd, "Relay", relay.addr, relay.hash, setup_.isHost, setup_.tag, now, other);
}

std::optional<VarnoxEstablishedUdpLink> VarnoxLinkEstablishment::fromDirect(ByteView datagram,
                                                                            const platform::Ipv4SocketAddress& from,
                                                                            Clock::time_point now, int fd) {
  std::optional<PunchType> type = VarnoxUdpBroker::readPunchDatagram(datagram, setup_.tag);
  if (!type) return std::nullopt;
  // Set only after the tag has matched, so a stray datagram cannot name a direct path.
  provenDirect_ = from;
  if (*type == PunchType::probe) {
    send_(ack_, from);
    // This is the source address as seen here, which behind a NAT may differ from every candidate
    // the peer listed. A later prober replaces an earlier one.
    learnedProber_ = from;
    return std::nullopt;
  }
  send_(ack_, from);
  send_(ack_, from);
  std::optional<VarnoxUdpPath> other;
  if (setup_.relay && peerProbedViaRelay_) other = VarnoxUdpPath{setup_.relay->addr, setup_.relay->hash};
  // The tier follows the address the ack came from, not the candidate list that was probed.
  std::string tier = VarnoxUdpBroker::isPrivateLanIPv4(from.addressText()) ? "LAN" : "P2P";
  return VarnoxEstablishedUdpLink(fd, std::move(tier), from, std::nullopt, setup_.isHost, setup_.tag, now, other);
}

}  // namespace varnox
