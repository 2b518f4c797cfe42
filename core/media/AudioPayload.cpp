/*
 * Writes and reads the audio payload; the reader keeps only the time stamp and the Opus bytes.
 */
#include "core/media/AudioPayload.hpp"

#include "core/base/ByteOrder.hpp"
#include "core/base/ByteReader.hpp"
#include "core/crypto/VarnoxCrypto.hpp"

namespace varnox::AudioPayload {

Bytes write(std::uint32_t sequence, std::uint64_t ptsUs, ByteView opus) {
  Bytes out;
  out.reserve(VarnoxCrypto::audioHeaderLen + opus.size());
  appendBigEndian(out, sequence);
  appendBigEndian(out, ptsUs);
  // The declared types of these constants set the field widths: 4 + 8 + 2 + 1 + 1 bytes make the
  // 16-byte header, so changing a type would shift the packet.
  appendBigEndian(out, sampleRate);
  appendBigEndian(out, channelCount);
  appendBigEndian(out, frameDurationMs);
  append(out, opus);
  return out;
}

std::optional<Received> read(ByteView payload) {
  ByteReader reader(payload);
  const bool sequence = reader.skip(4);
  const std::optional<std::uint64_t> ptsUs = reader.u64();
  // Sample rate, channel count and frame duration.
  const bool format = reader.skip(VarnoxCrypto::audioHeaderLen - 12);
  // The reads above run unconditionally and are judged together here. A 16-byte payload is refused
  // for want of an Opus byte, while 17 bytes give a one-byte packet.
  if (!sequence || !ptsUs || !format || !reader.has(1)) return std::nullopt;
  return Received{*ptsUs, reader.rest()};
}

}  // namespace varnox::AudioPayload
