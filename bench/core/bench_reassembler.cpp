// Reassembly of 1080p-sized frames (60 KB in fragments of 1,140 bytes, parity
// every 5 fragments) at 0 % and 2 % seeded loss, against copying the same
// fragment bytes into a frame buffer with memcpy, in one run. Packets are
// stamped with a clock read once per receive batch, as the viewer does.
// Goal: at 0 % loss the reassembler reaches 0.5 of the memcpy rate.
#include <cstring>
#include <random>
#include <vector>

#include "bench/support/RatioMain.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "core/media/VideoFragmentWriter.hpp"
#include "core/media/VideoReassembler.hpp"

namespace {

using namespace varnox;

constexpr std::size_t frameBytes = 60'000;
constexpr std::size_t parityGroup = 5;
// Few enough frames that their packets stay in cache, as a datagram's
// plaintext is when the cipher has just written it.
constexpr std::uint32_t framesInRing = 8;
// Datagrams the viewer's receive loop takes per system call.
constexpr std::size_t receiveBatch = 32;

struct Packet {
  bool parity;
  Bytes payload;
};

struct Frame {
  std::vector<Packet> packets;  // as the viewer receives them: the fragments, then parity, minus losses
};

// Frames 1 to 8 as the host's writer cuts them, with each packet lost at
// lossPercent independently of the others.
const std::vector<Frame>& ring(int lossPercent) {
  static std::vector<Frame> rings[2];
  std::vector<Frame>& frames = rings[lossPercent == 0 ? 0 : 1];
  if (!frames.empty()) return frames;
  std::mt19937 rng(2024);
  Bytes bytes(frameBytes);
  for (std::uint32_t id = 1; id <= framesInRing; ++id) {
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
    VideoFrameHeader header{.frameId = id,
                            .codec = VideoCodec::hevc420,
                            .isKeyframe = id == 1,
                            .fullRangeBT709 = false,
                            .width = 1920,
                            .height = 1080,
                            .ptsUs = id * 16'667ull};
    std::optional<VideoFragmentWriter> writer = VideoFragmentWriter::make(header, bytes, parityGroup);
    Frame frame;
    auto keep = [&] { return static_cast<int>(rng() % 100) >= lossPercent; };
    for (std::size_t i = 0; i < writer->fragmentCount(); ++i)
      if (keep()) frame.packets.push_back({false, writer->fragment(i)});
    for (std::size_t g = 0; g < writer->parityCount(); ++g)
      if (keep()) frame.packets.push_back({true, writer->parity(g)});
    frames.push_back(std::move(frame));
  }
  return frames;
}

void BM_Reassemble(benchmark::State& state) {
  const int lossPercent = static_cast<int>(state.range(0));
  const std::vector<Frame>& frames = ring(lossPercent);
  platform::MonotonicClock& clock = platform::MonotonicClock::coarse();
  VideoReassembler reassembler(clock);
  std::size_t next = 0;
  std::size_t inPass = 0;
  platform::MonotonicClock::TimePoint passTime = clock.now();
  std::int64_t completed = 0;
  for (auto _ : state) {
    for (const Packet& packet : frames[next].packets) {
      // The viewer's receive loop reads the clock once per batch it receives.
      if (inPass++ == receiveBatch) {
        inPass = 1;
        passTime = clock.now();
      }
      ReassemblyResult result =
          packet.parity ? reassembler.pushFec(packet.payload, passTime) : reassembler.push(packet.payload, passTime);
      if (result.frame) {
        ++completed;
        benchmark::DoNotOptimize(result.frame->data.data());
      }
    }
    if (++next == frames.size()) {
      // The ring starts over at frame 1; a reset lets the identifiers go back.
      next = 0;
      reassembler.reset();
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frameBytes));
  state.counters["completed"] =
      benchmark::Counter(static_cast<double>(completed) / static_cast<double>(state.iterations()));
}

// The baseline: only the copy of each fragment's bytes to its place in a frame buffer.
void BM_MemcpyFrame(benchmark::State& state) {
  const std::vector<Frame>& frames = ring(0);
  Bytes frame(frameBytes);
  std::size_t next = 0;
  constexpr std::size_t header = VarnoxCrypto::videoFragHeaderLen;
  for (auto _ : state) {
    std::size_t at = 0;
    for (const Packet& packet : frames[next].packets) {
      if (packet.parity) continue;
      const std::size_t length = packet.payload.size() - header;
      std::memcpy(frame.data() + at, packet.payload.data() + header, length);
      at += length;
    }
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
    if (++next == frames.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frameBytes));
}

BENCHMARK(BM_Reassemble)->Arg(0)->Arg(2);
BENCHMARK(BM_MemcpyFrame);

}  // namespace

int main(int argc, char** argv) {
  return varnox::bench::runWithRatios(
      argc, argv,
      {
          {"reassembly at 0% loss / memcpy (frames/s)", "BM_Reassemble/0", "BM_MemcpyFrame", 0.5, ""},
          {"reassembly at 2% loss / memcpy (frames/s)", "BM_Reassemble/2", "BM_MemcpyFrame", 0.0, ""},
      });
}
