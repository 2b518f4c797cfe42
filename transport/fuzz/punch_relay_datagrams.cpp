// Link establishment under a sequence of datagrams from sources the fuzzer
// picks (the peer's LAN and public addresses, the relay, strangers), raw or
// built with the genuine punch tag and relay hash, between rounds at times
// it picks; then the established link's inbound filter under the rest.
// A plain model of the rules checks every datagram sent, that a link comes
// only from a genuine acknowledgement, and the link's tier, address and
// paths. Every datagram also goes through the readers of single datagrams,
// whose accepted forms must encode back to the same bytes.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/ByteReader.hpp"
#include "platform/base/Check.hpp"
#include "transport/VarnoxEstablishedUdpLink.hpp"
#include "transport/VarnoxLinkEstablishment.hpp"
#include "transport/VarnoxRelayDatagram.hpp"
#include "transport/VarnoxUdpBroker.hpp"

namespace {

using namespace varnox;
using platform::Ipv4SocketAddress;
using Clock = VarnoxLinkEstablishment::Clock;
using std::chrono::milliseconds;
using VarnoxUdpBroker::PunchType;

const PunchTag tag = VarnoxUdpBroker::computePunchTag(asBytes("fuzz-secret"), "vx-fuzz");
const RelaySessionHash relayHash = VarnoxUdpBroker::relaySessionHash("vx-fuzz-relay");

Bytes bytesOf(ByteView view) { return {view.begin(), view.end()}; }
const Bytes probe = bytesOf(VarnoxUdpBroker::punchDatagram(PunchType::probe, tag));
const Bytes ack = bytesOf(VarnoxUdpBroker::punchDatagram(PunchType::ack, tag));
const Bytes relayProbe = VarnoxRelayDatagram::dataDatagram(relayHash, probe);
const Bytes relayAck = VarnoxRelayDatagram::dataDatagram(relayHash, ack);
const Bytes registerBytes = VarnoxRelayDatagram::registerDatagram(R"({"session_id":"vx-fuzz-relay"})");

// Every address a datagram comes from, with the tier a direct link to it has.
struct Source {
  Ipv4SocketAddress addr;
  const char* tier;
};
const std::array<Source, 7> sources{{
    {{0xC0A80114u, 5000}, "LAN"},  // 192.168.1.20, a LAN target
    {{0x0A010203u, 5001}, "LAN"},  // 10.1.2.3, a LAN target
    {{0xCB007107u, 6000}, "P2P"},  // 203.0.113.7, a public target
    {{0x64400009u, 6001}, "LAN"},  // 100.64.0.9, a public target in shared address space
    {{0xC000020Au, 3479}, "P2P"},  // 192.0.2.10, the relay when there is one
    {{0xAC100505u, 7000}, "LAN"},  // 172.16.5.5, a stranger nearby
    {{0xC6336417u, 7001}, "P2P"},  // 198.51.100.23, a stranger far away
}};
const Ipv4SocketAddress& relayAddr = sources[4].addr;

struct Sent {
  Bytes datagram;
  Ipv4SocketAddress to;
  friend bool operator==(const Sent&, const Sent&) = default;
};

VarnoxLinkEstablishment::Setup setupFrom(std::uint8_t flags) {
  VarnoxLinkEstablishment::Setup setup;
  setup.tag = tag;
  if (flags & 1) setup.lanTargets.push_back(sources[0].addr);
  if (flags & 2) setup.lanTargets.push_back(sources[1].addr);
  if (flags & 4) setup.publicTargets.push_back(sources[2].addr);
  if (flags & 8) setup.publicTargets.push_back(sources[3].addr);
  if (flags & 16) {
    std::optional<Bytes> registration;
    if (flags & 32) registration = registerBytes;
    setup.relay = VarnoxLinkEstablishment::Relay{relayAddr, relayHash, registration};
  }
  setup.isHost = (flags & 64) != 0;
  return setup;
}

// The one place that makes establishments and hands them the socket.
struct Establishment {
  Establishment(VarnoxLinkEstablishment::Setup setup, Clock::time_point start)
      : subject(std::move(setup), start, [this](ByteView datagram, const Ipv4SocketAddress& to) {
          sent.push_back({bytesOf(datagram), to});
        }) {}

  std::optional<VarnoxEstablishedUdpLink> receive(ByteView datagram, const Ipv4SocketAddress& from,
                                                  Clock::time_point now) {
    return subject.receive(datagram, from, now, -1);
  }

  std::vector<Sent> sent;
  VarnoxLinkEstablishment subject;
};

// The rules of establishment, kept apart from the code under test.
class Model {
 public:
  Model(const VarnoxLinkEstablishment::Setup& setup, Clock::time_point start) : setup_(setup), start_(start) {
    bool lan = !setup.lanTargets.empty();
    publicDelay_ = lan ? milliseconds(120) : milliseconds(0);
    relayDelay_ = lan || !setup.publicTargets.empty() ? milliseconds(650) : milliseconds(0);
  }

  std::vector<Sent> poll(Clock::time_point now) {
    std::vector<Sent> out;
    if (nextRound_ && now < *nextRound_) return out;
    nextRound_ = now + milliseconds(60);
    for (const Ipv4SocketAddress& target : setup_.lanTargets) out.push_back({probe, target});
    if (learnedProber_) out.push_back({ack, *learnedProber_});
    if (now - start_ >= publicDelay_)
      for (const Ipv4SocketAddress& target : setup_.publicTargets) out.push_back({probe, target});
    if (setup_.relay && now - start_ >= relayDelay_) {
      if (registered_) {
        out.push_back({relayProbe, relayAddr});
        if (peerProbedViaRelay_) out.push_back({relayAck, relayAddr});
      } else if (setup_.relay->registerDatagram) {
        out.push_back({*setup_.relay->registerDatagram, relayAddr});
      }
    }
    return out;
  }

  struct Expected {
    std::vector<Sent> sent;
    bool establishes = false;
  };

  Expected receive(const Bytes& datagram, const Source& from) {
    if (setup_.relay && from.addr == relayAddr) {
      if (isRegisteredReply(datagram)) {
        registered_ = true;
        return {{{relayProbe, relayAddr}}};
      }
      if (datagram == relayProbe) {
        peerProbedViaRelay_ = true;
        return {{{relayAck, relayAddr}}};
      }
      if (datagram == relayAck) return {{{relayAck, relayAddr}, {relayAck, relayAddr}}, true};
      return {};
    }
    if (datagram == probe) {
      learnedProber_ = from.addr;
      provenDirect_ = from.addr;
      return {{{ack, from.addr}}};
    }
    if (datagram == ack) {
      provenDirect_ = from.addr;
      return {{{ack, from.addr}, {ack, from.addr}}, true};
    }
    return {};
  }

  void checkLink(const VarnoxEstablishedUdpLink& link, const Source& from, Clock::time_point now) const {
    VARNOX_CHECK(link.isHost() == setup_.isHost);
    VARNOX_CHECK(link.punchTag() == tag);
    VARNOX_CHECK(link.establishedAt() == now);
    if (setup_.relay && from.addr == relayAddr) {
      VARNOX_CHECK(link.tier() == "Relay");
      VARNOX_CHECK(link.remoteAddr() == relayAddr);
      VARNOX_CHECK(link.relayHash() == relayHash);
      std::optional<VarnoxUdpPath> other;
      if (provenDirect_) other = VarnoxUdpPath{*provenDirect_, std::nullopt};
      VARNOX_CHECK(link.otherProvenPath() == other);
    } else {
      VARNOX_CHECK(link.tier() == from.tier);
      VARNOX_CHECK(link.remoteAddr() == from.addr);
      VARNOX_CHECK(!link.relayHash());
      std::optional<VarnoxUdpPath> other;
      if (setup_.relay && peerProbedViaRelay_) other = VarnoxUdpPath{relayAddr, relayHash};
      VARNOX_CHECK(link.otherProvenPath() == other);
    }
  }

 private:
  static bool isRegisteredReply(const Bytes& d) {
    return d.size() == 20 && d[0] == 'V' && d[1] == 'R' && d[2] == 2 &&
           std::equal(relayHash.begin(), relayHash.end(), d.begin() + 4);
  }

  const VarnoxLinkEstablishment::Setup& setup_;
  Clock::time_point start_;
  Clock::duration publicDelay_;
  Clock::duration relayDelay_;
  std::optional<Clock::time_point> nextRound_;
  std::optional<Ipv4SocketAddress> learnedProber_;
  std::optional<Ipv4SocketAddress> provenDirect_;
  bool registered_ = false;
  bool peerProbedViaRelay_ = false;
};

// What the established link lets through: a datagram over its own path or
// its other proven one, unwrapped when that path is the relay.
std::optional<Bytes> expectedInbound(const VarnoxEstablishedUdpLink& link, const Bytes& d,
                                     const Ipv4SocketAddress& from) {
  auto over = [&d](const std::optional<RelaySessionHash>& hash) -> std::optional<Bytes> {
    if (!hash) return d;
    if (d.size() < 20 || d[0] != 'V' || d[1] != 'R' || d[2] != 4 ||
        !std::equal(hash->begin(), hash->end(), d.begin() + 3))
      return std::nullopt;
    return Bytes(d.begin() + 19, d.end());
  };
  if (from == link.remoteAddr()) return over(link.relayHash());
  if (link.otherProvenPath() && from == link.otherProvenPath()->addr) return over(link.otherProvenPath()->relayHash);
  return std::nullopt;
}

// The readers of single datagrams: what they accept encodes back to the same bytes.
void checkSingleDatagramReaders(const Bytes& d) {
  std::optional<PunchType> punch = VarnoxUdpBroker::readPunchDatagram(d, tag);
  VARNOX_CHECK(punch.has_value() == (d == probe || d == ack));
  if (punch) VARNOX_CHECK((*punch == PunchType::probe) == (d == probe));

  std::optional<VarnoxRelayDatagram::Parsed> parsed = VarnoxRelayDatagram::parse(d);
  if (parsed) {
    using VarnoxRelayDatagram::Type;
    switch (parsed->type) {
      case Type::registerPeer: {
        std::string_view json(reinterpret_cast<const char*>(parsed->body.data()), parsed->body.size());
        VARNOX_CHECK(VarnoxRelayDatagram::registerDatagram(json) == d);
        break;
      }
      case Type::registered:
        VARNOX_CHECK(bytesOf(VarnoxRelayDatagram::registeredDatagram(*parsed->hash, d[3])) == d);
        break;
      case Type::keepalive:
        VARNOX_CHECK(bytesOf(VarnoxRelayDatagram::keepaliveDatagram(*parsed->hash, *parsed->isHost)) == d);
        break;
      case Type::data:
        VARNOX_CHECK(VarnoxRelayDatagram::dataDatagram(*parsed->hash, parsed->body) == d);
        break;
    }
  }
  VARNOX_CHECK(VarnoxRelayDatagram::isRegisteredFor(d, relayHash) ==
               (parsed && parsed->type == VarnoxRelayDatagram::Type::registered && parsed->hash == relayHash));
  std::optional<ByteView> payload = VarnoxRelayDatagram::dataPayloadFor(d, relayHash);
  VARNOX_CHECK(payload.has_value() == (parsed && parsed->type == VarnoxRelayDatagram::Type::data &&
                                       parsed->hash == relayHash && !parsed->body.empty()));
}

// A datagram the fuzzer describes: raw bytes, or one built with the genuine
// tag and hash, each part possibly spoiled by one bit.
Bytes datagramFrom(std::uint8_t op, ByteReader& input) {
  std::uint8_t shape = input.u8().value_or(0);
  PunchTag punchTag = tag;
  if (shape & 1) punchTag[shape % punchTag.size()] ^= 0x10;
  RelaySessionHash hash = relayHash;
  if (shape & 2) hash[shape % hash.size()] ^= 0x01;
  VarnoxUdpBroker::PunchDatagram punch =
      VarnoxUdpBroker::punchDatagram((shape & 4) ? PunchType::ack : PunchType::probe, punchTag);
  if (shape & 8) punch[2] = static_cast<std::uint8_t>(shape >> 4);
  switch (op % 4) {
    case 0:
      return bytesOf(punch);
    case 1: {
      Bytes inner = bytesOf(punch);
      if (shape & 16) inner.resize((shape & 32) ? 18 : 20);
      return VarnoxRelayDatagram::dataDatagram(hash, inner);
    }
    case 2: {
      Bytes reply = bytesOf(VarnoxRelayDatagram::registeredDatagram(hash, input.u8().value_or(0)));
      if (shape & 16) reply.push_back(0);
      return reply;
    }
    default: {
      std::size_t length = input.u8().value_or(0);
      return bytesOf(input.take(std::min(length, input.remaining())).value_or(ByteView{}));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader input(ByteView(data, size));
  const VarnoxLinkEstablishment::Setup setup = setupFrom(input.u8().value_or(0));
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  Establishment establishment(setup, now);
  Model model(setup, now);
  std::optional<VarnoxEstablishedUdpLink> link;

  while (input.remaining() > 0) {
    std::uint8_t op = *input.u8();
    if (op < 0x40) {
      // A pass of the loop some milliseconds later.
      now += milliseconds(op * 3);
      if (link) continue;
      establishment.sent.clear();
      establishment.subject.poll(now);
      VARNOX_CHECK(establishment.sent == model.poll(now));
      continue;
    }
    const Source& from = sources[(op >> 2) % sources.size()];
    Bytes datagram = datagramFrom(op, input);
    checkSingleDatagramReaders(datagram);
    if (link) {
      std::optional<ByteView> inbound = link->inboundPayload(datagram, from.addr);
      std::optional<Bytes> expected = expectedInbound(*link, datagram, from.addr);
      VARNOX_CHECK(inbound.has_value() == expected.has_value());
      if (inbound) VARNOX_CHECK(bytesOf(*inbound) == *expected);
      continue;
    }
    establishment.sent.clear();
    link = establishment.receive(datagram, from.addr, now);
    Model::Expected expected = model.receive(datagram, from);
    VARNOX_CHECK(establishment.sent == expected.sent);
    VARNOX_CHECK(link.has_value() == expected.establishes);
    if (link) model.checkLink(*link, from, now);
  }
  return 0;
}
