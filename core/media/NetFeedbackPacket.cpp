#include "core/media/NetFeedbackPacket.hpp"

#include "core/base/ByteReader.hpp"
#include "core/crypto/VarnoxCrypto.hpp"

namespace varnox {

Bytes NetFeedbackPacket::encode() const {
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
  packet.rttMsX10 = *reader.u16();
  packet.minRttMsX10 = *reader.u16();
  packet.lossPermille = *reader.u16();
  packet.fecRecovered = *reader.u16();
  packet.droppedFrames = *reader.u16();
  packet.decodeFpsX10 = *reader.u16();
  packet.rxKbps = *reader.u32();
  packet.flags = *reader.u8();
  return packet;
}

}  // namespace varnox
