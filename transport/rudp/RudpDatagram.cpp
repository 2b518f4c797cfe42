/*
 * Converts between channel datagrams and their fields. Sending writes a 13-byte header in front of
 * a payload or alone, and a resend patches just the ack; receiving checks size and magic before
 * any field is read.
 */
#include "transport/rudp/RudpDatagram.hpp"

#include "core/base/ByteOrder.hpp"
#include "core/base/ByteReader.hpp"

namespace varnox {

bool RudpDatagram::looksLikeChannelDatagram(ByteView datagram) {
  return datagram.size() >= headerLen && datagram[0] == magic[0] && datagram[1] == magic[1];
}

std::optional<RudpDatagram> RudpDatagram::parse(ByteView datagram) {
  if (!looksLikeChannelDatagram(datagram)) return std::nullopt;
  ByteReader reader(datagram);
  reader.skip(2);
  RudpDatagram out;
  // The fields are read without checks because the header is known to be complete: 2 + 1 + 4 + 4 +
  // 2 = 13 bytes.
  out.kind = *reader.u8();
  out.seq = *reader.u32();
  out.ack = *reader.u32();
  std::uint16_t len = *reader.u16();
  std::optional<ByteView> payload = reader.take(len);
  if (!payload) return std::nullopt;
  out.payload = *payload;
  return out;
}

void RudpDatagram::writeHeader(MutableByteView out, RudpKind kind, std::uint32_t seq, std::uint32_t ack,
                               std::size_t payloadLen) {
  VARNOX_CHECK(payloadLen <= maxChunk);
  out[0] = magic[0];
  out[1] = magic[1];
  out[2] = static_cast<std::uint8_t>(kind);
  // The sequence number sits at offset 3, the ack at 7 and the length at 11; rewriteAck() relies
  // on that 7.
  std::size_t at = writeBigEndian(out, 3, seq);
  at = writeBigEndian(out, at, ack);
  writeBigEndian(out, at, static_cast<std::uint16_t>(payloadLen));
}

void RudpDatagram::rewriteAck(MutableByteView datagram, std::uint32_t ack) { writeBigEndian(datagram, 7, ack); }

RudpDatagram::Empty RudpDatagram::control(RudpKind kind, std::uint32_t seq, std::uint32_t ack) {
  Empty out;
  writeHeader(out, kind, seq, ack, 0);
  return out;
}

}  // namespace varnox
