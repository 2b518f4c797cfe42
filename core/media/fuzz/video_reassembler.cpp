// Drives one reassembler with a sequence of fragments and parity packets,
// raw or with plausible headers, interleaved with clock steps, stale checks,
// window takes and resets.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "core/crypto/VarnoxCrypto.hpp"
#include "core/media/VideoReassembler.hpp"

namespace {

using namespace varnox;

VideoFrameHeader plausibleHeader(FuzzedDataProvider& input) {
  static constexpr VideoCodec codecs[] = {VideoCodec::hevc444, VideoCodec::hevc420, VideoCodec::h264420};
  return VideoFrameHeader{.frameId = input.ConsumeIntegralInRange<std::uint32_t>(0, 24) - 4,
                          .codec = codecs[input.ConsumeIntegralInRange<int>(0, 2)],
                          .isKeyframe = input.ConsumeBool(),
                          .fullRangeBT709 = input.ConsumeBool(),
                          .width = static_cast<std::uint16_t>(input.ConsumeBool() ? 1920 : 1280),
                          .height = 1080,
                          .ptsUs = input.ConsumeIntegral<std::uint8_t>()};
}

Bytes plausibleFragment(FuzzedDataProvider& input) {
  const VideoFrameHeader frame = plausibleHeader(input);
  const auto count = input.ConsumeIntegralInRange<std::uint16_t>(1, 12);
  const auto index = input.ConsumeIntegralInRange<std::uint16_t>(0, count - 1);
  Bytes data = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 80));
  Bytes out(VarnoxCrypto::videoFragHeaderLen);
  writeVideoFragmentHeader(out, frame, index, count);
  append(out, data);
  return out;
}

Bytes plausibleParity(FuzzedDataProvider& input) {
  const VideoFrameHeader frame = plausibleHeader(input);
  const auto count = input.ConsumeIntegralInRange<std::uint16_t>(2, 12);
  const auto start = input.ConsumeIntegralInRange<std::uint16_t>(0, count - 2);
  const auto length = input.ConsumeIntegralInRange<std::uint16_t>(2, count - start);
  const auto lengthXor = input.ConsumeIntegral<std::uint16_t>();
  Bytes parity = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(1, 80));
  if (parity.empty()) parity.push_back(0);
  Bytes out(VarnoxCrypto::videoFecHeaderLen);
  writeVideoParityHeader(out, frame, start, length, count, lengthXor);
  append(out, parity);
  return out;
}

void check(const ReassemblyResult& result) {
  if (result.frame && result.frame->data.size() > maxVideoFragments * 65535) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  MediaTime now{};
  VideoReassembler reassembler([&now] { return now; });
  while (input.remaining_bytes() > 0) {
    switch (input.ConsumeIntegralInRange<int>(0, 7)) {
      case 0: {
        Bytes raw = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 200));
        check(reassembler.push(raw));
        break;
      }
      case 1: {
        Bytes raw = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 200));
        check(reassembler.pushFec(raw));
        break;
      }
      case 2:
      case 3:
        check(reassembler.push(plausibleFragment(input)));
        break;
      case 4:
        check(reassembler.pushFec(plausibleParity(input)));
        break;
      case 5:
        now += std::chrono::milliseconds(input.ConsumeIntegralInRange<int>(0, 300));
        reassembler.hasStaleIncomplete(input.ConsumeIntegralInRange<int>(0, 300));
        break;
      case 6: {
        ReassemblerWindowStats stats = reassembler.takeWindowStats();
        if (stats.completedFrames < 0 || stats.droppedFrames < 0 || stats.fecRecovered < 0 || stats.fragsReceived < 0 ||
            stats.fragsMissing < stats.fecRecovered)
          std::abort();
        break;
      }
      case 7:
        reassembler.reset();
        break;
    }
  }
  if (reassembler.droppedFrameCount() < 0 || reassembler.fecRecoveredCount() < 0) std::abort();
  return 0;
}
