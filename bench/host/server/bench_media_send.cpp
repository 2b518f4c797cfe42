// The host's video send path for frames of a 1080p stream (25,000 kbit/s at
// 60 frames per second, 52,084 bytes a frame): cutting into fragments,
// parity of groups of 12, sealing and sending through the media port's flow
// to a loopback socket that a thread drains. Beside it, a bare loop that
// seals and sends the same number of datagrams of the same sizes in the same
// run, through a socket of the host's kind: one socket answers every viewer,
// so it is not connected and each datagram names its destination. Goal: at
// least 0.8 of the bare rate, with no allocation per fragment (counted on
// the sending thread; a benchmark that allocates fails). For comparison, the
// same bare loop on a connected socket, whose route the kernel looks up once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <new>
#include <random>
#include <thread>

#include "bench/support/RatioMain.hpp"
#include "core/media/VideoFragmentWriter.hpp"
#include "host/server/MediaPort.hpp"
#include "host/server/VideoSender.hpp"
#include "platform/net/UdpSocket.hpp"

namespace {

thread_local std::uint64_t allocations = 0;

}  // namespace

// Out of line, so that the compiler never pairs an inlined malloc with a
// delete it cannot see through.
[[gnu::noinline]] void* operator new(std::size_t size) {
  ++allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return ::operator new(size); }
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete[](void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using namespace varnox;

constexpr std::size_t frameBytes = 52'084;
constexpr std::size_t parityGroup = 12;
constexpr int socketBuffer = 4 << 20;

EncodedFrame streamFrame() {
  EncodedFrame frame;
  frame.codec = VideoCodec::hevc420;
  frame.width = 1920;
  frame.height = 1080;
  frame.annexBData.resize(frameBytes);
  std::mt19937 random(7);
  for (auto& byte : frame.annexBData) byte = static_cast<std::uint8_t>(random());
  return frame;
}

// The plaintext sizes of one frame's datagrams, fragments then parity.
std::vector<std::size_t> datagramSizes(const EncodedFrame& frame) {
  const VideoFrameHeader header{frame.frameId, frame.codec, frame.isKeyframe, false, frame.width, frame.height, 0};
  std::optional<VideoFragmentWriter> writer = VideoFragmentWriter::make(header, frame.annexBData, parityGroup);
  Bytes scratch(VideoFragmentWriter::maxPayloadBytes);
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < writer->fragmentCount(); ++i) sizes.push_back(writer->writeFragment(i, scratch));
  for (std::size_t i = 0; i < writer->parityCount(); ++i) sizes.push_back(writer->writeParity(i, scratch));
  return sizes;
}

platform::UniqueFd loopbackSocket(std::uint16_t connectTo) {
  platform::UniqueFd fd = platform::udp::create().value();
  platform::udp::setBufferSize(fd.get(), platform::udp::BufferKind::receive, {socketBuffer});
  platform::udp::setBufferSize(fd.get(), platform::udp::BufferKind::send, {socketBuffer});
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local);
  if (connectTo != 0) {
    sockaddr_in remote = local;
    remote.sin_port = htons(connectTo);
    ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
  }
  return fd;
}

std::uint16_t portOf(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

// The viewer's end: a socket on loopback, connected to the host's media port
// as a viewer's is, and the port's flow that its first datagram made,
// latched and sealing as a session's. For the bare loops, a sink that takes
// datagrams from anywhere, and the sockets that send to it. One thread keeps
// emptying the viewer's socket and the sink.
struct Rig {
  Rig() {
    std::promise<std::shared_ptr<MediaFlow>> made;
    port = MediaPort::open(queue, 0, [&made](std::shared_ptr<MediaFlow> first) { made.set_value(first); }).value();
    viewer = loopbackSocket(port->port());
    const std::uint8_t hello = 0;
    ::send(viewer.get(), &hello, 1, 0);
    flow = made.get_future().get();
    flow->start(queue, [](ByteView) {});
    link->installSealing(1, key, key);
    std::shared_ptr<MediaFlow> none;
    link->latch(flow, none);
    sink = loopbackSocket(0);
    bare = loopbackSocket(0);
    connected = loopbackSocket(portOf(sink.get()));
    // The viewer reads in batches between short sleeps, as a busy receiver
    // does, rather than waking for every datagram: a wake-up per datagram
    // would take turns on the sender's core, which measures the scheduler.
    drainer = std::thread([this] {
      std::vector<std::uint8_t> storage(64 * 2048);
      std::vector<iovec> parts(64);
      std::vector<mmsghdr> headers(64);
      for (std::size_t i = 0; i < 64; ++i) {
        parts[i] = {storage.data() + i * 2048, 2048};
        headers[i].msg_hdr.msg_iov = &parts[i];
        headers[i].msg_hdr.msg_iovlen = 1;
      }
      while (!stopping.load()) {
        for (int fd : {viewer.get(), sink.get()})
          for (int got = 0; (got = ::recvmmsg(fd, headers.data(), 64, MSG_DONTWAIT, nullptr)) > 0;)
            received += static_cast<std::uint64_t>(got);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }

  platform::DispatchQueue queue{"bench media port"};
  std::unique_ptr<MediaPort> port;
  platform::UniqueFd viewer;
  platform::UniqueFd sink;
  platform::UniqueFd bare;
  platform::UniqueFd connected;
  std::shared_ptr<MediaFlow> flow;
  SymmetricKey key{9};
  std::shared_ptr<MediaSendLink> link = std::make_shared<MediaSendLink>();
  VideoSender sender{link};
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> received{0};
  std::thread drainer;
};

Rig& rig() {
  static Rig* shared = new Rig;  // lives until exit, with its draining thread
  return *shared;
}

// After the timed loop: what it sent, what reached the other end (once the
// drain caught up) and what it allocated.
void report(benchmark::State& state, std::uint64_t datagrams, std::uint64_t allocated, std::uint64_t receivedBefore) {
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::uint64_t arrived = rig().received.load() - receivedBefore;
  state.SetItemsProcessed(static_cast<std::int64_t>(datagrams));
  state.counters["delivered"] = static_cast<double>(arrived) / static_cast<double>(datagrams);
  state.counters["allocs_per_datagram"] = static_cast<double>(allocated) / static_cast<double>(datagrams);
  if (allocated != 0) state.SkipWithError("the send path allocated");
}

void BM_MediaSend(benchmark::State& state) {
  Rig& shared = rig();
  EncodedFrame frame = streamFrame();
  const std::size_t perFrame = datagramSizes(frame).size();
  const PacingPlan plan{0, 0, static_cast<int>(parityGroup)};
  const std::uint64_t received = shared.received.load();
  const std::uint64_t before = allocations;
  for (auto _ : state) {
    ++frame.frameId;
    if (!shared.link->admitFrame(false)) state.SkipWithError("frame not admitted");
    shared.sender.packetise(frame, plan);
  }
  const std::uint64_t allocated = allocations - before;
  report(state, state.iterations() * perFrame, allocated, received);
}

// Seals each datagram into one buffer and sends it to the sink, naming it
// each time or on a socket connected to it.
void BM_BareSealAndSend(benchmark::State& state) {
  Rig& shared = rig();
  const bool connected = state.range(0) == 1;
  const std::vector<std::size_t> sizes = datagramSizes(streamFrame());
  UdpCrypto crypto(1, shared.key, shared.key);
  Bytes plaintext(VideoFragmentWriter::maxPayloadBytes, 0x5A);
  Bytes datagram(VideoFragmentWriter::maxPayloadBytes + UdpCrypto::overhead);
  sockaddr_in sink{};
  sink.sin_family = AF_INET;
  sink.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sink.sin_port = htons(portOf(shared.sink.get()));
  const std::uint64_t received = shared.received.load();
  const std::uint64_t before = allocations;
  for (auto _ : state) {
    for (const std::size_t size : sizes) {
      const std::size_t length = crypto.sealInto(UdpKind::videoFrag, 0, ByteView(plaintext.data(), size), datagram);
      if (connected)
        ::send(shared.connected.get(), datagram.data(), length, 0);
      else
        ::sendto(shared.bare.get(), datagram.data(), length, 0, reinterpret_cast<const sockaddr*>(&sink), sizeof sink);
    }
  }
  const std::uint64_t allocated = allocations - before;
  report(state, state.iterations() * sizes.size(), allocated, received);
}

BENCHMARK(BM_MediaSend)->UseRealTime();
BENCHMARK(BM_BareSealAndSend)->ArgName("connected")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return varnox::bench::runWithRatios(argc, argv,
                                      {{"media send / bare seal and send (datagrams per second)",
                                        "BM_MediaSend/real_time", "BM_BareSealAndSend/connected:0/real_time", 0.8, ""},
                                       {"media send / bare, connected socket", "BM_MediaSend/real_time",
                                        "BM_BareSealAndSend/connected:1/real_time", 0, ""}});
}
