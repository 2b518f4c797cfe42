/*
 * Turns the viewer's receive report into its wire record and back, moving through the bytes with a
 * running offset one way and a reader the other. Both directions walk the same sequence of fields,
 * so a change of order or width in one must be made in the other.
 */
#include "core/media/NetFeedbackPacket.hpp"

#include "core/base/ByteReader.hpp"
#include "core/crypto/VarnoxCrypto.hpp"

namespace varnox {

Bytes NetFeedbackPacket::encode() const {
  // The writes below cover 6 * 2 + 4 + 1 = 17 bytes; the zero fill supplies the last three.
  Bytes out(VarnoxCrypto::netFeedbackLen, 0);
  std::size_t at = 0;
  for (std::uint16_t field : {rttMsX10, minRttMsX10, lossPermille, fecRecovered, droppedFrames, decodeFpsX10})
    at = writeBigEndian(out, at, field);
  at = writeBigEndian(out, at, rxKbps);
  writeBigEndian(out, at, flags);
  return out;
}

std::optional<NetFeedbackPacket> NetFeedbackPacket::decode(ByteView bytes) {
  if (bytes.size() < VarnoxCrypto::netFeedbackLen) return std::nullopt;
  ByteReader reader(bytes);
  NetFeedbackPacket packet;
  for (std::uint16_t* field : {&packet.rttMsX10, &packet.minRttMsX10, &packet.lossPermille, &packet.fecRecovered,
                               &packet.droppedFrames, &packet.decodeFpsX10}) {
    const std::optional<std::uint16_t> value = reader.u16();
    if (!value) return std::nullopt;
    *field = *value;
  }
  const std::optional<std::uint32_t> rxKbps = reader.u32();
  const std::optional<std::uint8_t> flags = reader.u8();
  if (!rxKbps || !flags) return std::nullopt;
  packet.rxKbps = *rxKbps;
  packet.flags = *flags;
  return packet;
}

}  // namespace varnox
