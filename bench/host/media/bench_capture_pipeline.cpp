// The host's pipelined capture (X11 shared-memory grab of the changed
// blocks, our converter into the pictures kept between captures, the H.264
// encoder on 4 threads, each stage on its own thread) against a bare
// libx264 encode of the same converted frames, 1920x1080, in one run. Goal:
// the pipeline reaches 0.9 of the bare rate, so capture and conversion hide
// behind the encoder. The software encoders' own rates at that size are
// measured beside it, for the HEVC budget.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "bench/support/RatioMain.hpp"
#include "host/media/ScreenCapturer.hpp"
#include "host/media/ScreenPictures.hpp"
#include "host/media/VideoEncoder.hpp"
#include "platform/dispatch/DispatchPool.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/video/BgrxToYuvConverter.hpp"
#include "platform/video/VideoEncoderSession.hpp"
#include "platform/x11/X11ScreenSource.hpp"
#include "tests/platform/x11/ScreenPainter.hpp"
#include "tests/support/x11/XvfbServer.hpp"

namespace {

using namespace varnox;
using namespace varnox::platform;
using namespace std::chrono_literals;

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int bitrateKbps = 20000;
constexpr int fps = 120;

// A desktop to capture: a busy image behind and a bar that moves every
// millisecond, so that every capture finds something changed, drawn by a
// client of its own without waiting for the server.
class Desktop {
 public:
  Desktop() : painter_(server_.display()) {
    Window background = painter_.window(0, 0, width, height, 0x303840);
    std::mt19937 random(3);
    for (int i = 0; i < 400; ++i)
      painter_.fill(background, static_cast<int>(random() % width), static_cast<int>(random() % height),
                    20 + static_cast<int>(random() % 300), 8 + static_cast<int>(random() % 40),
                    static_cast<std::uint32_t>(random() & 0xffffff));
    mover_ = std::jthread([this, background](std::stop_token stop) {
      Display* display = painter_.display();
      GC gc = XCreateGC(display, background, 0, nullptr);
      for (int step = 0; !stop.stop_requested(); ++step) {
        XSetForeground(display, gc, static_cast<std::uint32_t>(step * 2654435761u) & 0xffffff);
        XFillRectangle(display, background, gc, (step * 5) % (width - 40), 300 + (step % 400), 40, 160);
        XFlush(display);
        std::this_thread::sleep_for(1ms);
      }
      XFreeGC(display, gc);
      XSync(display, False);
    });
  }
  ~Desktop() { mover_ = {}; }
  const std::string& display() const { return server_.display(); }

 private:
  test::XvfbServer server_;
  test::ScreenPainter painter_;
  std::jthread mover_;
};

Desktop& desktop() {
  static Desktop* instance = new Desktop;
  return *instance;
}

EncoderConfig encoderConfig(EncoderProfile profile, bool cabac) {
  VideoEncoder::RateControl rate = VideoEncoder::rateControlFor(bitrateKbps, fps);
  EncoderConfig config;
  config.profile = profile;
  config.width = width;
  config.height = height;
  rate.applyTo(config);
  config.threads = 4;
  config.cabac = cabac;
  return config;
}

std::unique_ptr<X11ScreenSource> screenSource(bool changedPartsOnly = false) {
  std::string whyNot;
  auto connection = X11Connection::open(desktop().display(), whyNot);
  if (!connection) throw std::runtime_error(whyNot);
  auto source =
      X11ScreenSource::create(std::move(connection), {{0, 0, width, height}, 0ns, true, changedPartsOnly}, whyNot);
  if (!source) throw std::runtime_error(whyNot);
  return source;
}

// Capture and conversion on the capture thread, encoding on an encoder
// thread, at most three pictures between them: as the host runs them, but
// without a frame-rate cap, so that the encoder sets the pace.
void BM_PipelinedCaptureEncode(benchmark::State& state) {
  std::string whyNot;
  auto session = VideoEncoderSession::open(encoderConfig(EncoderProfile::h264Main, true), whyNot);
  if (!session) return state.SkipWithError(whyNot.c_str());
  ScreenPictures pictures(PictureFormat::i420, width, height, 3, ScreenCapturer::converterThreads(width, height));
  DispatchPool encoderThread(1);
  DispatchQueue encoderQueue("video encoding", encoderThread);
  std::mutex mutex;
  std::condition_variable encoded;
  std::int64_t frames = 0;
  std::vector<VideoEncoderSession::Packet> packets;

  auto source = screenSource(true);
  source->start(
      [&](const X11ScreenSource::Image& image) {
        std::shared_ptr<VideoPicture> picture = pictures.update(image);
        if (!picture) return false;
        encoderQueue.async([&, picture] {
          packets.clear();
          session->encode(*picture, false, packets);
          std::lock_guard lock(mutex);
          frames += static_cast<std::int64_t>(packets.size());
          encoded.notify_one();
        });
        return true;
      },
      [](const std::string&) {});
  std::int64_t seen = 0;
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    encoded.wait(lock, [&] { return frames > seen; });
    ++seen;
  }
  source->stop();
  encoderQueue.sync([] {});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PipelinedCaptureEncode)->UseRealTime();

// The same desktop, captured and converted ahead, then only encoded.
const std::vector<std::shared_ptr<VideoPicture>>& capturedFrames() {
  static const auto frames = [] {
    std::vector<std::shared_ptr<VideoPicture>> pictures;
    BgrxToYuvConverter converter(ScreenCapturer::converterThreads(width, height));
    std::mutex mutex;
    std::condition_variable full;
    auto source = screenSource();
    source->start(
        [&](const X11ScreenSource::Image& image) {
          auto picture = std::make_shared<VideoPicture>(PictureFormat::i420, width, height);
          converter.convert({image.pixels, image.stride, image.width, image.height}, *picture);
          std::lock_guard lock(mutex);
          if (pictures.size() < 120) pictures.push_back(picture);
          full.notify_one();
          return true;
        },
        [](const std::string&) {});
    std::unique_lock lock(mutex);
    full.wait(lock, [&] { return pictures.size() >= 120; });
    lock.unlock();
    source->stop();
    return pictures;
  }();
  return frames;
}

void bareEncode(benchmark::State& state, EncoderProfile profile, bool cabac) {
  std::string whyNot;
  auto session = VideoEncoderSession::open(encoderConfig(profile, cabac), whyNot);
  if (!session) return state.SkipWithError(whyNot.c_str());
  const auto& frames = capturedFrames();
  std::vector<VideoEncoderSession::Packet> packets;
  std::size_t next = 0;
  for (auto _ : state) {
    packets.clear();
    session->encode(*frames[next++ % frames.size()], false, packets);
    benchmark::DoNotOptimize(packets.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CaptureOnly(benchmark::State& state) {
  PicturePool pool(PictureFormat::i420, width, height, 3);
  BgrxToYuvConverter converter(ScreenCapturer::converterThreads(width, height));
  std::mutex mutex;
  std::condition_variable captured;
  std::int64_t frames = 0;
  auto source = screenSource();
  source->start(
      [&](const X11ScreenSource::Image& image) {
        std::shared_ptr<VideoPicture> picture = pool.acquire();
        converter.convert({image.pixels, image.stride, image.width, image.height}, *picture);
        std::lock_guard lock(mutex);
        ++frames;
        captured.notify_one();
        return true;
      },
      [](const std::string&) {});
  std::int64_t seen = 0;
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    captured.wait(lock, [&] { return frames > seen; });
    ++seen;
  }
  source->stop();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CaptureOnly)->UseRealTime();

void BM_BareX264Encode(benchmark::State& state) { bareEncode(state, EncoderProfile::h264Main, true); }
BENCHMARK(BM_BareX264Encode)->UseRealTime();

// For the choices: x264 without arithmetic coding, and x265.
void BM_BareX264EncodeCavlc(benchmark::State& state) { bareEncode(state, EncoderProfile::h264Main, false); }
BENCHMARK(BM_BareX264EncodeCavlc)->UseRealTime();
void BM_BareX265Encode(benchmark::State& state) { bareEncode(state, EncoderProfile::hevcMain, true); }
BENCHMARK(BM_BareX265Encode)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return varnox::bench::runWithRatios(
      argc, argv,
      {{"pipelined capture+convert+encode vs bare x264", "BM_PipelinedCaptureEncode/real_time",
        "BM_BareX264Encode/real_time", 0.9, ""}});
}
