// The readers of the small media records and of the video packet headers,
// each checked against its writer where the record round-trips.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/crypto/VarnoxCrypto.hpp"
#include "core/media/AudioPayload.hpp"
#include "core/media/CursorPosDecoder.hpp"
#include "core/media/FastInputDecoder.hpp"
#include "core/media/NetFeedbackPacket.hpp"
#include "core/media/VideoPacketHeaders.hpp"

namespace {

using namespace varnox;

// Unlike assert, this also stops the run in a build with NDEBUG, and the abort is what makes the
// fuzzer report the input.
void require(bool condition) {
  if (!condition) std::abort();
}

// The caller must know that both views hold at least n bytes, since memcmp checks no bounds.
bool samePrefix(ByteView a, ByteView b, std::size_t n) { return std::memcmp(a.data(), b.data(), n) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);

  if (std::optional<NetFeedbackPacket> feedback = NetFeedbackPacket::decode(bytes)) {
    Bytes encoded = feedback->encode();
    // Only the first 17 bytes must come back as they were read; the rest of the record is checked
    // by value, by decoding the encoded form again.
    require(encoded.size() == VarnoxCrypto::netFeedbackLen && samePrefix(encoded, bytes, 17));
    require(NetFeedbackPacket::decode(encoded) == feedback);
  } else {
    // Length is the only permitted reason to refuse: an input of netFeedbackLen bytes or more must
    // decode, whatever it holds.
    require(size < VarnoxCrypto::netFeedbackLen);
  }

  // A NaN coordinate fails here too, because each comparison with it is false.
  if (std::optional<CursorPos> cursor = CursorPosDecoder::decode(bytes))
    require(cursor->nx >= 0 && cursor->nx <= 1 && cursor->ny >= 0 && cursor->ny <= 1 &&
            cursor->visible == (data[0] != 0));

  if (std::optional<FastInput> input = FastInputDecoder::decode(bytes)) {
    FastInputRecord again{};
    switch (input->type) {
      case FastInputType::pointerRel:
        again = FastInputEncoder::pointerRel(input->first, input->second);
        break;
      case FastInputType::scrollHiRes:
        again = FastInputEncoder::scrollHiRes(input->first, input->second);
        break;
      case FastInputType::pointerAbs:
        again = FastInputEncoder::pointerAbs(input->first, input->second);
        break;
      case FastInputType::pointerRawRel:
        again = FastInputEncoder::pointerRawRel(input->first, input->second);
        break;
    }
    // NaN is left out, since its bits need not survive a conversion between float widths. The
    // compared length is that of the written record, so extra input bytes are ignored.
    if (!std::isnan(input->first) && !std::isnan(input->second)) require(samePrefix(again, bytes, again.size()));
  }

  if (std::optional<AudioPayload::Received> audio = AudioPayload::read(bytes))
    require(audio->opus.size() == size - VarnoxCrypto::audioHeaderLen && !audio->opus.empty());

  if (std::optional<VideoFragmentPacket> fragment = readVideoFragment(bytes)) {
    Bytes header(VarnoxCrypto::videoFragHeaderLen);
    writeVideoFragmentHeader(header, fragment->frame, fragment->index, fragment->count);
    require(fragment->index < fragment->count && fragment->count <= maxVideoFragments);
    // Compares bytes 0 to 8 and 10 to 21 of the 22-byte header; byte 9 may differ from what the
    // writer puts there.
    require(samePrefix(header, bytes, 9) && samePrefix(ByteView(header).subspan(10), bytes.subspan(10), 12));
    require(fragment->data.size() == size - VarnoxCrypto::videoFragHeaderLen);
  }

  if (std::optional<VideoParityPacket> parity = readVideoParity(bytes)) {
    Bytes header(VarnoxCrypto::videoFecHeaderLen);
    writeVideoParityHeader(header, parity->frame, parity->groupStart, parity->groupLength, parity->count,
                           parity->lengthXor);
    // With a count of 12, a group of 2 may start at 10 but not at 11, where it would end at 13.
    require(parity->groupLength >= 2 && parity->groupStart + parity->groupLength <= parity->count);
    // Bytes 0 to 10 and 12 to 25 of the 26-byte header must match; byte 11 is left out.
    require(samePrefix(header, bytes, 11) && samePrefix(ByteView(header).subspan(12), bytes.subspan(12), 14));
    require(!parity->parity.empty());
  }
  return 0;
}
