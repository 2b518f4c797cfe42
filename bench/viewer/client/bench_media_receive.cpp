// The viewer's media receive path (open, replay check, reassembly, routing)
// on its UDP queue, over 1080p-sized frames of 60 fragments with parity every
// 4, at 0 % and 2 % seeded loss, against a bare loop of UdpCrypto opens over
// the same datagrams, in one run.
// Goal: at 0 % loss the whole path reaches 0.7 of the bare open rate.
#include <future>
#include <map>
#include <random>
#include <vector>

#include "bench/support/RatioMain.hpp"
#include "core/crypto/UdpCrypto.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "core/media/VideoFragmentWriter.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "viewer/client/MediaReceivePath.hpp"

namespace {

using namespace varnox;

constexpr std::size_t fragmentsPerFrame = 60;
constexpr std::size_t parityGroup = 4;
constexpr std::uint32_t frameCount = 24;
constexpr std::uint64_t sessionId = 0x0102030405060708ULL;
// Datagrams handled per work item, as a receive loop hands over a batch.
constexpr std::size_t batch = 64;

SessionKeys benchKeys() {
  SessionKeys keys;
  for (std::size_t i = 0; i < 32; ++i) {
    keys.s2cUdp[i] = static_cast<std::uint8_t>(i);
    keys.c2sUdp[i] = static_cast<std::uint8_t>(255 - i);
  }
  return keys;
}

// The datagrams of frameCount frames as a host seals them, each lost with
// the given probability (per mille), in arrival order.
const std::vector<Bytes>& datagrams(int lossPermille) {
  static std::map<int, std::vector<Bytes>> made;
  std::vector<Bytes>& out = made[lossPermille];
  if (!out.empty()) return out;
  const SessionKeys keys = benchKeys();
  UdpCrypto host(sessionId, keys.s2cUdp, keys.c2sUdp);
  std::mt19937 random(7);
  std::bernoulli_distribution lose(lossPermille / 1000.0);
  Bytes content(fragmentsPerFrame * VideoFragmentWriter::maxFragmentBytes - 500);
  for (std::uint32_t id = 1; id <= frameCount; ++id) {
    for (std::uint8_t& byte : content) byte = static_cast<std::uint8_t>(random());
    VideoFrameHeader header{id, VideoCodec::hevc420, id == 1, true, 1920, 1080, id * 16'667ull};
    std::optional<VideoFragmentWriter> writer = VideoFragmentWriter::make(header, content, parityGroup);
    auto add = [&](UdpKind kind, const Bytes& payload) {
      Bytes sealed = host.seal(kind, 0, payload);
      if (!lose(random)) out.push_back(std::move(sealed));
    };
    for (std::size_t i = 0; i < writer->fragmentCount(); ++i) add(UdpKind::videoFrag, writer->fragment(i));
    for (std::size_t g = 0; g < writer->parityCount(); ++g) add(UdpKind::videoFec, writer->parity(g));
  }
  return out;
}

// Counts what a session controller would hand on.
class CountingSink final : public MediaReceivePath::Sink {
 public:
  void videoFrame(ReassembledVideoFrame frame) override {
    ++frames;
    bytes += frame.data.size();
  }
  void keyFrameNeeded() override { ++keyFrameRequests; }
  void audioPacket(ByteView, std::uint64_t) override {}
  void cursorPosition(const CursorPos&) override {}

  std::size_t frames = 0;
  std::size_t bytes = 0;
  std::size_t keyFrameRequests = 0;
};

void BM_MediaReceivePath(benchmark::State& state) {
  const std::vector<Bytes>& all = datagrams(static_cast<int>(state.range(0)));
  platform::DispatchQueue udpQueue("bench.udp");
  MediaReceivePath path;
  CountingSink sink;
  for (auto _ : state) {
    std::promise<void> done;
    udpQueue.async([&] { path.install(sessionId, benchKeys()); });
    for (std::size_t start = 0; start < all.size(); start += batch) {
      udpQueue.async([&, start] {
        const std::size_t end = std::min(start + batch, all.size());
        path.beginPass();
        for (std::size_t i = start; i < end; ++i) path.receiveInPass(all[i], sink);
      });
    }
    udpQueue.async([&] { done.set_value(); });
    done.get_future().wait();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
  state.counters["frames_per_pass"] = static_cast<double>(sink.frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MediaReceivePath)->Arg(0)->Arg(20)->UseRealTime();

void BM_BareOpen(benchmark::State& state) {
  const std::vector<Bytes>& all = datagrams(static_cast<int>(state.range(0)));
  const SessionKeys keys = benchKeys();
  Bytes plaintext(65536);
  std::size_t opened = 0;
  for (auto _ : state) {
    UdpCrypto viewer(sessionId, keys.c2sUdp, keys.s2cUdp);
    for (const Bytes& datagram : all)
      opened += viewer.tryOpenInto(datagram, plaintext).status == UdpCrypto::OpenStatus::opened;
    benchmark::DoNotOptimize(opened);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}
BENCHMARK(BM_BareOpen)->Arg(0)->Arg(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return varnox::bench::runWithRatios(argc, argv,
                                      {{"media receive path / bare open, 0% loss", "BM_MediaReceivePath/0/real_time",
                                        "BM_BareOpen/0/real_time", 0.7, ""},
                                       {"media receive path / bare open, 2% loss", "BM_MediaReceivePath/20/real_time",
                                        "BM_BareOpen/20/real_time", 0, ""}});
}
