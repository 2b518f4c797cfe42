#include "core/media/AudioPayload.hpp"

#include "core/base/ByteOrder.hpp"
#include "core/crypto/VarnoxCrypto.hpp"

namespace varnox::AudioPayload {

Bytes write(std::uint32_t sequence, std::uint64_t ptsUs, ByteView opus) {
  Bytes out;
  out.reserve(VarnoxCrypto::audioHeaderLen + opus.size());
  appendBigEndian(out, sequence);
  appendBigEndian(out, ptsUs);
  appendBigEndian(out, sampleRate);
  appendBigEndian(out, channelCount);
  appendBigEndian(out, frameDurationMs);
  append(out, opus);
  return out;
}

std::optional<Received> read(ByteView payload) {
  if (payload.size() <= VarnoxCrypto::audioHeaderLen) return std::nullopt;
  return Received{readUInt64BE(payload, 4), payload.subspan(VarnoxCrypto::audioHeaderLen)};
}

}  // namespace varnox::AudioPayload
