// The latency a user feels in a LAN session between the two test desktops:
// the real host program captures a 1920×1080 screen that changes every
// frame, encodes H.264 at 120 frames per second requested, and the real
// viewer client and decoder show it on the other desktop, across the path
// between their namespaces, at 0 % and at 2 % seeded loss. Measured against
// the bare sum of capture, conversion, encoding and decoding of the same
// screen on one thread, without the network and the protocol, in the same
// run. Every latency runs from a stamp of the one monotonic clock of this
// machine.
//
// Bars: pipeline p50 at most 1.3 × the bare p50 (ratio of speeds >= 0.77),
// p99 at most 2 × the bare p99 (>= 0.5), and the viewer decodes at least
// 0.95 of the frames the host's encoder produced (delivered_fraction).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "bench/support/RatioMain.hpp"
#include "host/media/ScreenCapturer.hpp"
#include "host/media/VideoEncoder.hpp"
#include "platform/video/BgrxToYuvConverter.hpp"
#include "platform/video/VideoEncoderSession.hpp"
#include "platform/x11/X11ScreenSource.hpp"
#include "tests/platform/x11/ScreenPainter.hpp"
#include "tests/support/desktop/DesktopPair.hpp"
#include "tests/support/desktop/E2eViewer.hpp"
#include "tests/support/desktop/EndOnSignal.hpp"
#include "tests/support/testhost/TestHostProcess.hpp"

namespace {

using namespace varnox;
using namespace varnox::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int fps = 120;
constexpr int bitrateKbps = 20000;
constexpr std::size_t framesMeasured = 1200;
constexpr std::size_t changesMeasured = 30;
// A repetition that has not measured its frames by then ends with what it
// has: through loss the automatic bitrate may settle where the frames come
// slowly, and a brief run has to end.
constexpr auto repetitionBound = 15s;
// For each of the first two pictures of a session.
constexpr auto firstPictureBound = 15s;
// Where the marker that a change turns from red to blue and back lies: the
// centre of the left half, where the viewer samples each picture.
constexpr int markerX = 480 - 100, markerY = 540 - 100, markerSide = 200;

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

double millisecondsSince(std::chrono::nanoseconds stamp, Clock::time_point now) {
  return std::chrono::duration<double, std::milli>(now.time_since_epoch() - stamp).count();
}

// A screen that changes all the time: a busy background, and a bar that a
// client of its own moves every millisecond without waiting for the server;
// and a marker that the benchmark turns from one colour to the other.
class ChangingScreen {
 public:
  explicit ChangingScreen(const std::string& xDisplay) : mover_(xDisplay), marker_(xDisplay) {
    Window background = mover_.window(0, 0, width, height, 0x303840);
    std::mt19937 random(3);
    for (int i = 0; i < 400; ++i)
      mover_.fill(background, static_cast<int>(random() % width), static_cast<int>(random() % height),
                  20 + static_cast<int>(random() % 300), 8 + static_cast<int>(random() % 40),
                  static_cast<std::uint32_t>(random() & 0xffffff));
    markerWindow_ = marker_.window(markerX, markerY, markerSide, markerSide, 0xff0000);
    moving_ = std::jthread([this, background](std::stop_token stop) {
      Display* display = mover_.display();
      GC gc = XCreateGC(display, background, 0, nullptr);
      for (int step = 0; !stop.stop_requested(); ++step) {
        XSetForeground(display, gc, static_cast<std::uint32_t>(step * 2654435761u) & 0xffffff);
        XFillRectangle(display, background, gc, 1000 + (step * 5) % (width - 1040), 300 + (step % 400), 40, 160);
        XFlush(display);
        std::this_thread::sleep_for(1ms);
      }
      XFreeGC(display, gc);
      XSync(display, False);
    });
  }
  ~ChangingScreen() { moving_ = {}; }

  // Turns the marker to the colour and returns once the server drew it.
  Clock::time_point setMarker(bool blue) {
    marker_.fill(markerWindow_, 0, 0, markerSide, markerSide, blue ? 0x0000ff : 0xff0000);
    return Clock::now();
  }

 private:
  ScreenPainter mover_;
  ScreenPainter marker_;
  Window markerWindow_ = 0;
  std::jthread moving_;
};

// The two desktops, the host program and a paired viewer, made once.
class Lan {
 public:
  Lan() : screen_(pair_.host().display()), host_(pair_.host(), pair_.isolated()) {
    pair_.viewer().runIn([&] {
      viewer_ = std::make_unique<E2eViewer>(pair_.viewer().soundServer(), ClientTunables{});
      platform::Outcome<HostProfile> paired = viewer_->pair(host_.pairing(), host_.pairing().pin);
      if (!paired.ok()) throw std::runtime_error("pairing failed");
      profile_ = paired.get();
    });
  }

  DesktopPair& pair() { return pair_; }
  ChangingScreen& screen() { return screen_; }
  E2eViewer& viewer() { return *viewer_; }

  // From the viewer's namespace, whose threads the client's pool already has.
  // With automatic bitrate, as a user's settings have it: the host then
  // adds parity when the viewer reports loss.
  void connect() { viewer_->client().connect(*profile_, E2eViewer::request(fps, bitrateKbps, true)); }
  void disconnect() {
    viewer_->client().disconnect(true);
    viewer_->waitForPhase(ConnectionPhase::Case::disconnected);
  }

 private:
  DesktopPair pair_;
  ChangingScreen screen_;
  TestHostProcess host_;
  std::unique_ptr<E2eViewer> viewer_;
  std::optional<HostProfile> profile_;
};

Lan& lan() {
  static Lan* instance = new Lan;
  return *instance;
}

struct Measured {
  std::vector<double> pipelineMs;
  std::vector<double> changeMs;
  std::uint32_t firstFrameId = 0, lastFrameId = 0;
  std::int64_t decoded = 0;
};

void report(benchmark::State& state, const Measured& measured, double seconds) {
  const double p50 = percentile(measured.pipelineMs, 0.5);
  const double p99 = percentile(measured.pipelineMs, 0.99);
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = p99;
  // Speeds, so that the ratios read as "at least this fraction of the bare one".
  state.counters["p50_speed"] = p50 > 0 ? 1000 / p50 : 0;
  state.counters["p99_speed"] = p99 > 0 ? 1000 / p99 : 0;
  state.counters["frames"] = static_cast<double>(measured.pipelineMs.size());
  if (!measured.changeMs.empty()) {
    state.counters["change_p50_ms"] = percentile(measured.changeMs, 0.5);
    state.counters["change_p99_ms"] = percentile(measured.changeMs, 0.99);
  }
  if (measured.lastFrameId > measured.firstFrameId) {
    const double produced = measured.lastFrameId - measured.firstFrameId + 1;
    state.counters["produced_fps"] = produced / seconds;
    state.counters["decoded_fps"] = static_cast<double>(measured.decoded) / seconds;
    state.counters["delivered_fraction"] = static_cast<double>(measured.decoded) / produced;
  }
}

// The session, measured from the first picture decoded after the stream
// settled: each decoded frame's capture stamp to its decoding, and each
// marker change to the first decoded picture showing it.
void BM_LanSession(benchmark::State& state) {
  if (auto reason = DesktopPair::unavailableReason()) return state.SkipWithError(reason->c_str());
  if (auto reason = LanPath::unavailableReason()) return state.SkipWithError(reason->c_str());
  Lan& session = lan();
  session.pair().path().setLoss(static_cast<int>(state.range(0)), 5);
  E2eViewer& viewer = session.viewer();
  Seen& seen = viewer.seen();
  const auto [receivedBefore, decodedBefore] = seen.read([&] {
    return std::pair{seen.framesReceived, seen.framesDecoded};
  });
  session.pair().viewer().runIn([&] { session.connect(); });
  if (!viewer.waitForPicture([](const Sample&) { return true; }, firstPictureBound) ||
      !viewer.waitForPicture([](const Sample&) { return true; }, firstPictureBound)) {
    const std::string why = seen.read([&] {
      return "no picture: " + std::to_string(seen.framesReceived - receivedBefore) + " frames received, " +
             std::to_string(seen.framesDecoded - decodedBefore) + " decoded, phase " +
             std::to_string(static_cast<int>(seen.phases.empty() ? ConnectionPhase::Case::disconnected
                                                                 : seen.phases.back().kind()));
    });
    session.disconnect();
    return state.SkipWithError(why.c_str());
  }
  for (auto _ : state) {
    Measured measured;
    std::optional<Clock::time_point> changedAt;
    bool markerBlue = false;
    const Clock::time_point started = Clock::now();
    seen.record([&] {
      seen.firstFrameId.reset();
      seen.watch = [&](const DecodedFrame& frame, Clock::time_point decodedAt) {
        ++measured.decoded;
        measured.pipelineMs.push_back(millisecondsSince(std::chrono::microseconds(frame.ptsUs), decodedAt));
        if (changedAt && seen.lastSample && (markerBlue ? seen.lastSample->bluish() : seen.lastSample->reddish())) {
          measured.changeMs.push_back(std::chrono::duration<double, std::milli>(decodedAt - *changedAt).count());
          changedAt.reset();
        }
      };
    });
    const Clock::time_point bound = started + repetitionBound;
    for (std::size_t change = 0;
         (change < changesMeasured || seen.read([&] { return measured.pipelineMs.size() < framesMeasured; })) &&
         Clock::now() < bound;
         ++change) {
      const bool blue = !markerBlue;
      const Clock::time_point at = session.screen().setMarker(blue);
      seen.record([&] {
        markerBlue = blue;
        changedAt = at;
      });
      seen.waitFor([&] { return !changedAt; }, 2s);
      std::this_thread::sleep_for(std::chrono::milliseconds(50 + change % 7 * 10));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    seen.record([&] {
      seen.watch = nullptr;
      measured.firstFrameId = seen.firstFrameId.value_or(0);
      measured.lastFrameId = seen.lastFrameId;
    });
    report(state, measured, seconds);
  }
  session.disconnect();
  session.pair().path().setLoss(0);
}
BENCHMARK(BM_LanSession)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same screen captured, converted, encoded and decoded one frame after
// the other on the capture thread, by the parts the host and the viewer
// use: each frame's capture stamp to its decoding.
void BM_BareSum(benchmark::State& state) {
  if (auto reason = DesktopPair::unavailableReason()) return state.SkipWithError(reason->c_str());
  if (auto reason = LanPath::unavailableReason()) return state.SkipWithError(reason->c_str());
  Lan& session = lan();
  VideoEncoder::RateControl rate = VideoEncoder::rateControlFor(bitrateKbps, fps);
  platform::EncoderConfig config;
  config.profile = platform::EncoderProfile::h264Main;
  config.width = width;
  config.height = height;
  rate.applyTo(config);
  config.threads = 4;
  std::string whyNot;
  auto encoder = platform::VideoEncoderSession::open(config, whyNot);
  if (!encoder) return state.SkipWithError(whyNot.c_str());
  platform::BgrxToYuvConverter converter(ScreenCapturer::converterThreads(width, height));
  platform::VideoPicture picture(platform::PictureFormat::i420, width, height);
  VideoDecoder decoder;
  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t decodedCount = 0;
  Clock::time_point decodedAt;
  decoder.setCallbacks({[&](DecodedFrame) {
                          std::lock_guard lock(mutex);
                          ++decodedCount;
                          decodedAt = Clock::now();
                          changed.notify_all();
                        },
                        nullptr, nullptr});
  auto connection = platform::X11Connection::open(session.pair().host().display(), whyNot);
  if (!connection) return state.SkipWithError(whyNot.c_str());
  auto source = platform::X11ScreenSource::create(std::move(connection), {{0, 0, width, height}, 0ns, true}, whyNot);
  if (!source) return state.SkipWithError(whyNot.c_str());

  for (auto _ : state) {
    std::vector<double> latencies;
    std::uint32_t frameId = 0;
    std::vector<platform::VideoEncoderSession::Packet> packets;
    std::atomic<bool> done{false};
    source->start(
        [&](const platform::X11ScreenSource::Image& image) {
          if (done) return true;
          converter.convert({image.pixels, image.stride, image.width, image.height}, picture);
          packets.clear();
          encoder->encode(picture, frameId == 0, packets);
          for (auto& packet : packets) {
            VideoFrameHeader header;
            header.frameId = frameId++;
            header.codec = VideoCodec::h264420;
            header.isKeyframe = packet.keyFrame;
            header.width = width;
            header.height = height;
            std::unique_lock lock(mutex);
            const std::int64_t before = decodedCount;
            lock.unlock();
            decoder.decode(ReassembledVideoFrame(header, std::move(packet.annexB)));
            lock.lock();
            if (!changed.wait_for(lock, 2s, [&] { return decodedCount > before; })) continue;
            latencies.push_back(millisecondsSince(image.time, decodedAt));
          }
          if (latencies.size() >= framesMeasured) done = true;
          return true;
        },
        [](const std::string&) {});
    while (!done) std::this_thread::sleep_for(5ms);
    source->stop();
    Measured measured;
    measured.pipelineMs = std::move(latencies);
    report(state, measured, 1);
  }
}
BENCHMARK(BM_BareSum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // A time-out's signal then also deletes the namespaces.
  varnox::test::endOnSignalDeletingPaths();
  // Each repetition is a session of over 1,000 frames: three are enough for a median.
  std::vector<char*> args{argv[0]};
  static char repetitions[] = "--benchmark_repetitions=3";
  args.push_back(repetitions);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  using varnox::bench::Ratio;
  const int status =
      varnox::bench::runWithRatios(static_cast<int>(args.size()), args.data(),
                                   {
                                       Ratio{"pipeline p50 vs bare p50, 0 % loss", "BM_LanSession/0/real_time",
                                             "BM_BareSum/real_time", 1 / 1.3, "p50_speed"},
                                       Ratio{"pipeline p99 vs bare p99, 0 % loss", "BM_LanSession/0/real_time",
                                             "BM_BareSum/real_time", 0.5, "p99_speed"},
                                       // Under loss the figures are shown beside the clean ones; the
                                       // bars are for the clean path.
                                       Ratio{"pipeline p50 vs bare p50, 2 % loss", "BM_LanSession/2/real_time",
                                             "BM_BareSum/real_time", 0, "p50_speed"},
                                       Ratio{"pipeline p99 vs bare p99, 2 % loss", "BM_LanSession/2/real_time",
                                             "BM_BareSum/real_time", 0, "p99_speed"},
                                   });
  // The session is held for the whole run and never destroyed: its
  // desktops' programs die with the process, its namespaces go here.
  varnox::test::LanPath::deleteThisProcessPaths();
  return status;
}
