// Any bytes from any source into the reliable channel's datagram reader,
// mixed with timer ticks, outgoing frames and readers, on direct and relayed
// links. Checks that nothing leaves once closing has begun and that the
// counts the channel reports stay sane.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "core/base/ByteReader.hpp"
#include "platform/base/Check.hpp"
#include "transport/VarnoxRelayDatagram.hpp"
#include "transport/VarnoxUdpBroker.hpp"
#include "transport/rudp/RudpChannelCore.hpp"
#include "transport/rudp/RudpDatagram.hpp"

namespace {

using namespace varnox;
using TimePoint = RudpChannelCore::TimePoint;

// Sends nothing and only checks the order of calls: shutDown() may come once, and no datagram or
// keepalive may follow it.
class CheckingIo final : public RudpChannelCore::Io {
 public:
  void send(ByteView datagram) override {
    VARNOX_CHECK(!shutDown_);
    VARNOX_CHECK(datagram.size() <= RudpDatagram::maxLen);
  }
  void sendKeepalive() override { VARNOX_CHECK(!shutDown_); }
  // No shutdown check here, so a count may still be published after closing; it only must not be
  // negative.
  void publishPendingTxBytes(std::int64_t bytes) override { VARNOX_CHECK(bytes >= 0); }
  void shutDown() override {
    VARNOX_CHECK(!shutDown_);
    shutDown_ = true;
  }

 private:
  bool shutDown_ = false;
};

const platform::Ipv4SocketAddress peer{0x7F000001u, 40000};
const platform::Ipv4SocketAddress otherPath{0x7F000002u, 40001};
const platform::Ipv4SocketAddress stranger{0x7F000003u, 40002};

RelaySessionHash sessionHash() {
  RelaySessionHash hash{};
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(i + 1);
  return hash;
}

PunchTag punchTag() {
  PunchTag tag{};
  for (std::size_t i = 0; i < tag.size(); ++i) tag[i] = static_cast<std::uint8_t>(0xA0 + i);
  return tag;
}

// The low four bits of `flags` each switch one property of the link. The second path is of the
// opposite kind to the main one: flags 3 gives a relayed link with a direct second path, flags 2 a
// direct link with a relayed one.
VarnoxEstablishedUdpLink linkFor(std::uint8_t flags, TimePoint now) {
  RelaySessionHash hash = sessionHash();
  PunchTag tag = punchTag();
  std::optional<RelaySessionHash> relay;
  if (flags & 1) relay = hash;
  std::optional<VarnoxUdpPath> other;
  if (flags & 2) other = VarnoxUdpPath{otherPath, relay ? std::nullopt : std::optional<RelaySessionHash>(hash)};
  std::optional<PunchTag> punch;
  if (flags & 4) punch = tag;
  return {-1, relay ? "Relay" : "P2P", peer, relay, (flags & 8) != 0, punch, now, other};
}

// A well-formed channel datagram near the channel's own numbers, so that runs
// reach acknowledgement, reordering and framing and not only the first checks.
Bytes craftedDatagram(ByteView body, std::uint32_t firstSeq, bool relayed) {
  ByteReader fields(body);
  std::uint8_t kind = fields.u8().value_or(0) % 4;
  // Signed, so that the numbers fall on both sides of the expected ones: byte 0xFF is -1, becomes
  // 0xFFFFFFFF in the cast, and the wrapping addition yields firstSeq - 1.
  auto seqOffset = static_cast<std::int8_t>(fields.u8().value_or(0));
  auto ackOffset = static_cast<std::int8_t>(fields.u8().value_or(0));
  ByteView payload = fields.rest();
  payload = payload.first(std::min(payload.size(), RudpDatagram::maxChunk));
  Bytes datagram(RudpDatagram::headerLen);
  RudpDatagram::writeHeader(datagram, static_cast<RudpKind>(kind), firstSeq + static_cast<std::uint32_t>(seqOffset),
                            firstSeq - 1 + static_cast<std::uint32_t>(ackOffset), payload.size());
  append(datagram, payload);
  if (!relayed) return datagram;
  // Wrapped with the same hash that linkFor() gives a relayed link, so the session matches.
  return VarnoxRelayDatagram::dataDatagram(sessionHash(), datagram);
}

// A punch datagram of any type byte, with the right tag or one off by a bit.
Bytes craftedPunch(ByteView body, bool relayed) {
  ByteReader fields(body);
  std::uint8_t type = fields.u8().value_or(1) % 4;
  PunchTag tag = punchTag();
  if (fields.u8().value_or(0) & 1) tag[tag.size() - 1] ^= 1;
  VarnoxUdpBroker::PunchDatagram punch = VarnoxUdpBroker::punchDatagram(VarnoxUdpBroker::PunchType::probe, tag);
  // Overwrites the probe type set by the builder, so that the type runs from 0 to 3.
  punch[2] = type;
  Bytes datagram(punch.begin(), punch.end());
  if (!relayed) return datagram;
  return VarnoxRelayDatagram::dataDatagram(sessionHash(), datagram);
}

}  // namespace

// The first byte sets up the link and the core; after it come records of an op byte, a two-byte
// length and a body. The low three bits of the op choose the action, which leaves the upper bits
// free as its parameter.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader input(ByteView(data, size));
  std::uint8_t flags = input.u8().value_or(0);
  TimePoint now = TimePoint{} + std::chrono::hours(1);
  CheckingIo io;
  // Half the runs start just before the sequence numbers wrap.
  const std::uint32_t firstSeq = (flags & 16) ? 0xFFFFFFF0u : 1u;
  RudpChannelCore core(linkFor(flags, now), io, now, firstSeq);
  core.setHandlers([](ByteView) {}, [] {});
  // Without this bit no handler takes the frames, which leaves them to the readers of case 7.
  if (flags & 32) core.setControlFrameHandler([](Bytes) {});

  while (input.remaining() > 0) {
    std::uint8_t op = *input.u8();
    std::size_t length = input.u16().value_or(0);
    // A length beyond the input is cut to what remains: 500 with 20 bytes left gives a body of 20,
    // so a truncated record still runs.
    ByteView body = input.take(std::min(length, input.remaining())).value_or(ByteView{});
    switch (op % 8) {
      case 0:
      case 1:
        core.receive(body, peer, now);
        break;
      case 2:
        core.receive(
            (op & 0x80) ? craftedPunch(body, (flags & 1) != 0) : craftedDatagram(body, firstSeq, (flags & 1) != 0),
            peer, now);
        break;
      case 3:
        // The second path's address belongs to the link only when flag bit 1 is set; otherwise
        // both sources are foreign to it.
        core.receive(body, (op & 0x80) ? otherPath : stranger, now);
        break;
      case 4:
        // Steps of 0 to 775 ms: op 0x2C selects this case and gives 5 * 25 = 125 ms.
        now += std::chrono::milliseconds(25) * (op >> 3);
        core.tick(now);
        break;
      case 5:
        // Up to 31 s at once, so two such steps without incoming datagrams can exceed the idle
        // limit.
        now += std::chrono::seconds(op >> 3);
        core.tick(now);
        break;
      case 6:
        core.sendFrame(body, now);
        break;
      case 7:
        if (std::optional<std::uint64_t> id = core.readNextFrame([](platform::Outcome<Bytes>) {})) {
          // Only a read that returned an id can be expired; with the top bit clear it is left
          // waiting.
          if (op & 0x80) core.expireReader(*id);
        }
        break;
    }
  }
  return 0;
}
