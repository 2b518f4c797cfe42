// Two ways into one reassembler, chosen by the input.
//
// Free: fragments and parity packets, raw or with plausible headers,
// interleaved with clock steps, stale checks, window takes and resets; the
// counters must stay consistent.
//
// Content: frames cut by the real writer, delivered under loss, reordering
// and duplication that the input chooses. Every frame that comes out is
// byte for byte the frame written, with its header, and frames come out in
// order, each at most once. A frame whose packets arrived together (no
// packet of another frame in between, none of a newer frame before it) and
// that lost at most one fragment per parity group, whose parity arrived,
// must come out on the packet that makes it whole.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <vector>

#include "core/crypto/VarnoxCrypto.hpp"
#include "core/media/VideoFragmentWriter.hpp"
#include "core/media/VideoReassembler.hpp"
#include "tests/support/ManualClock.hpp"

namespace {

using namespace varnox;

void require(bool condition) {
  if (!condition) std::abort();
}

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

void checkSize(const ReassemblyResult& result) {
  if (result.frame) require(result.frame->data.size() <= maxVideoFragments * 65535);
}

void runFree(FuzzedDataProvider& input) {
  test::ManualClock clock;
  VideoReassembler reassembler(clock);
  while (input.remaining_bytes() > 0) {
    switch (input.ConsumeIntegralInRange<int>(0, 7)) {
      case 0: {
        Bytes raw = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 200));
        checkSize(reassembler.push(raw));
        break;
      }
      case 1: {
        Bytes raw = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 200));
        checkSize(reassembler.pushFec(raw));
        break;
      }
      case 2:
      case 3:
        checkSize(reassembler.push(plausibleFragment(input)));
        break;
      case 4:
        checkSize(reassembler.pushFec(plausibleParity(input)));
        break;
      case 5:
        clock.advance(std::chrono::milliseconds(input.ConsumeIntegralInRange<int>(0, 300)));
        reassembler.hasStaleIncomplete(input.ConsumeIntegralInRange<int>(0, 300));
        break;
      case 6: {
        ReassemblerWindowStats stats = reassembler.takeWindowStats();
        require(stats.completedFrames >= 0 && stats.droppedFrames >= 0 && stats.fecRecovered >= 0 &&
                stats.fragsReceived >= 0 && stats.fragsMissing >= 0);
        break;
      }
      case 7:
        reassembler.reset();
        break;
    }
  }
  require(reassembler.droppedFrameCount() >= 0 && reassembler.fecRecoveredCount() >= 0);
}

// One written frame and what of it has reached the reassembler, counted as
// it arrives so that each step costs the same whatever the frame's size.
struct SentFrame {
  VideoFrameHeader header;
  Bytes bytes;
  std::size_t groupSize = 0;  // 0: no parity
  std::vector<bool> fragmentArrived;
  std::vector<bool> parityArrived;
  std::vector<std::size_t> groupMissing;
  std::size_t ungroupedMissing = 0;  // missing fragments that no parity covers
  std::size_t groupsLost = 0;        // groups that their parity cannot make whole yet
  std::size_t parityDeliveries = 0;
  bool started = false;
  bool disturbed = false;
  bool delivered = false;

  void start(std::size_t fragmentCount, std::size_t paritySize, std::size_t parityCount) {
    groupSize = parityCount > 0 ? paritySize : 0;
    fragmentArrived.assign(fragmentCount, false);
    parityArrived.assign(parityCount, false);
    for (std::size_t g = 0; g < parityCount; ++g)
      groupMissing.push_back(std::min(fragmentCount, (g + 1) * groupSize) - g * groupSize);
    ungroupedMissing = fragmentCount - (parityCount == 0 ? 0 : std::min(fragmentCount, parityCount * groupSize));
    for (std::size_t g = 0; g < parityCount; ++g) groupsLost += lost(g) ? 1 : 0;
  }

  bool lost(std::size_t group) const {
    return groupMissing[group] >= 2 || (groupMissing[group] == 1 && !parityArrived[group]);
  }

  void arrive(bool parity, std::size_t index) {
    const std::size_t group = parity ? index : (groupSize == 0 ? parityArrived.size() : index / groupSize);
    if (parity ? parityArrived[index] : fragmentArrived[index]) return;
    const bool wasLost = group < parityArrived.size() && lost(group);
    if (parity) {
      parityArrived[index] = true;
    } else {
      fragmentArrived[index] = true;
      if (group < parityArrived.size())
        --groupMissing[group];
      else
        --ungroupedMissing;
    }
    if (wasLost && !lost(group)) --groupsLost;
  }

  // Every fragment is there or can be rebuilt from its group's parity.
  bool whole() const { return ungroupedMissing == 0 && groupsLost == 0; }
};

struct SentPacket {
  std::size_t frame;
  bool parity;
  std::size_t index;  // fragment index or parity group
  Bytes payload;
};

bool isNewer(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) >= 1; }

void runContent(FuzzedDataProvider& input) {
  const std::uint32_t firstId = input.ConsumeIntegral<std::uint32_t>();
  const auto frameCount = input.ConsumeIntegralInRange<std::size_t>(1, 12);
  std::vector<SentFrame> frames;
  std::deque<SentPacket> packets;
  for (std::size_t f = 0; f < frameCount; ++f) {
    SentFrame frame;
    frame.header = VideoFrameHeader{.frameId = firstId + static_cast<std::uint32_t>(f),
                                    .codec = VideoCodec::hevc420,
                                    .isKeyframe = input.ConsumeBool(),
                                    .fullRangeBT709 = input.ConsumeBool(),
                                    .width = 1920,
                                    .height = 1080,
                                    .ptsUs = input.ConsumeIntegral<std::uint32_t>()};
    const auto size = input.ConsumeIntegralInRange<std::size_t>(0, 1500);
    const auto fragmentBytes = input.ConsumeIntegralInRange<std::size_t>(1, 300);
    const auto groupSize = input.ConsumeIntegralInRange<std::size_t>(0, 6);
    frame.bytes.resize(size);
    std::uint32_t x = input.ConsumeIntegral<std::uint32_t>() | 1;
    for (std::uint8_t& b : frame.bytes) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<std::uint8_t>(x);
    }
    std::optional<VideoFragmentWriter> writer =
        VideoFragmentWriter::make(frame.header, frame.bytes, groupSize, fragmentBytes);
    require(writer.has_value());
    frame.start(writer->fragmentCount(), groupSize, writer->parityCount());
    for (std::size_t i = 0; i < writer->fragmentCount(); ++i) packets.push_back({f, false, i, writer->fragment(i)});
    for (std::size_t g = 0; g < writer->parityCount(); ++g) packets.push_back({f, true, g, writer->parity(g)});
    frames.push_back(std::move(frame));
  }

  test::ManualClock clock;
  VideoReassembler reassembler(clock);
  std::optional<std::uint32_t> lastOut;
  // Packets wait in send order; each step takes one near the front: delivered,
  // delivered and kept for a duplicate, or lost. Once the input runs out, the
  // rest arrive in order.
  while (!packets.empty()) {
    const std::size_t at = input.ConsumeIntegralInRange<std::size_t>(0, std::min<std::size_t>(packets.size() - 1, 15));
    const int action = input.ConsumeIntegralInRange<int>(0, 4);
    if (action == 4) {
      clock.advance(std::chrono::milliseconds(input.ConsumeIntegralInRange<int>(0, 100)));
      reassembler.hasStaleIncomplete(input.ConsumeIntegralInRange<int>(0, 100));
      continue;
    }
    const SentPacket packet = packets[at];
    if (action != 2) packets.erase(packets.begin() + static_cast<std::ptrdiff_t>(at));
    if (action == 3) continue;

    SentFrame& frame = frames[packet.frame];
    for (SentFrame& other : frames) {
      if (&other == &frame) continue;
      if (other.started && !other.delivered && !other.whole()) other.disturbed = true;
      if (!frame.started && other.started && isNewer(other.header.frameId, frame.header.frameId))
        frame.disturbed = true;
    }
    frame.started = true;
    const bool wasWhole = frame.whole();
    frame.arrive(packet.parity, packet.index);
    // Parity records are capped per frame; past the cap a needed one may be ignored.
    if (packet.parity && ++frame.parityDeliveries >= VideoReassembler::maxParityRecords) frame.disturbed = true;
    const bool mustComplete = !wasWhole && frame.whole() && !frame.disturbed && !frame.delivered;

    ReassemblyResult result = packet.parity ? reassembler.pushFec(packet.payload) : reassembler.push(packet.payload);
    if (result.frame) {
      const ReassembledVideoFrame& out = *result.frame;
      auto sent = std::find_if(frames.begin(), frames.end(),
                               [&](const SentFrame& f) { return f.header.frameId == out.frameId; });
      require(sent != frames.end() && !sent->delivered);
      require(out == ReassembledVideoFrame(sent->header, sent->bytes));
      require(!lastOut || isNewer(out.frameId, *lastOut));
      sent->delivered = true;
      lastOut = out.frameId;
    }
    if (mustComplete) require(result.frame && result.frame->frameId == frame.header.frameId);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool())
    runContent(input);
  else
    runFree(input);
  return 0;
}
