// Every datagram that reaches a socket during link establishment, and later
// every datagram the link's inbound filter sees, comes from anyone.
#include <cstddef>
#include <cstdint>

#include "transport/VarnoxEstablishedUdpLink.hpp"
#include "transport/VarnoxLinkEstablishment.hpp"
#include "transport/VarnoxRelayDatagram.hpp"
#include "transport/VarnoxUdpBroker.hpp"

using namespace varnox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const PunchTag tag = VarnoxUdpBroker::computePunchTag(asBytes("fuzz-secret"), "vx-fuzz");
  static const RelaySessionHash hash = VarnoxUdpBroker::relaySessionHash("vx-fuzz");
  const platform::Ipv4SocketAddress relay{0xC0000201, 3479};
  const platform::Ipv4SocketAddress peer{0xCB007107, 40000};
  if (size < 1) return 0;
  // The first byte picks the source; the rest is the datagram.
  const platform::Ipv4SocketAddress from = (data[0] & 1) ? relay : peer;
  ByteView datagram(data + 1, size - 1);

  VarnoxUdpBroker::readPunchDatagram(datagram, tag);
  VarnoxRelayDatagram::parse(datagram);
  VarnoxRelayDatagram::isRegisteredFor(datagram, hash);
  VarnoxRelayDatagram::dataPayloadFor(datagram, hash);

  VarnoxLinkEstablishment::Setup setup;
  setup.tag = tag;
  setup.publicTargets = {peer};
  setup.relay = VarnoxLinkEstablishment::Relay{relay, hash, VarnoxRelayDatagram::registerDatagram("{}")};
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  VarnoxLinkEstablishment establishment(setup, now, [](ByteView, const platform::Ipv4SocketAddress&) {});
  establishment.poll(now);
  establishment.receive(datagram, from, now, -1);

  VarnoxEstablishedUdpLink link(-1, "Relay", relay, hash, true, tag, now, VarnoxUdpPath{peer, std::nullopt});
  link.inboundPayload(datagram, from);
  return 0;
}
