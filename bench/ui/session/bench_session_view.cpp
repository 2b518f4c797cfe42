// The session view on a private X server, showing a 1080p60 H.264 stream
// paced as a host sends it, its overlays up, through the presentation path
// chosen for this machine. Two ratios from the one run:
// - the pictures it shows per second against the pictures the decoder
//   hands it per second (goal 0.95: the view never becomes the bottleneck);
// - the pictures it shows per second against a bare renderer of the same
//   decoded pictures at the same size and pace on the same path, a window
//   with only the video surface (goal 0.9: the view costs the path little;
//   on a software rasteriser the path itself is what a view can reach).
// The CPU the process uses while each runs is printed beside, in cores, and
// the time from a frame's arrival to its picture on the screen (the view:
// encoded frame in, decoded, drawn and put; the bare renderer: decoded
// picture in), its median and 95th percentile in milliseconds.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/support/RatioMain.hpp"
#include "core/store/HostStore.hpp"
#include "platform/store/DefaultsStore.hpp"
#include "platform/ui-bridge/QtMainExecutor.hpp"
#include "tests/platform/store/TemporaryFolder.hpp"
#include "tests/platform/ui-bridge/ManualMainScheduler.hpp"
#include "tests/platform/video/TestStreamEncoder.hpp"
#include "tests/support/x11/XvfbServer.hpp"
#include "tests/viewer/session/SessionFakes.hpp"
#include "tests/viewer/session/StreamFrames.hpp"
#include "ui/common/Theme.hpp"
#include "ui/session/SessionView.hpp"
#include "viewer/session/DesktopCanvas.hpp"
#include "viewer/session/RendererHolder.hpp"
#include "viewer/session/SessionController.hpp"
#include "viewer/session/VideoDecoder.hpp"
#include "viewer/session/VideoPath.hpp"
#include "viewer/session/VideoSurface.hpp"

namespace {

using namespace varnox;
using namespace std::chrono_literals;

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int viewWidth = 1600;
constexpr int viewHeight = 900;
constexpr int frameCount = 120;
// Decoded pictures kept for the bare renderer; the stream changes all over
// every picture, so each costs the same.
constexpr int decodedCount = 30;
constexpr auto frameInterval = std::chrono::microseconds(16667);
// Each measurement spans a few of the renderer's once-a-second reports.
constexpr auto window = 2500ms;

std::vector<ReassembledVideoFrame> stream() {
  test::TestStreamOptions options;
  options.width = width;
  options.height = height;
  options.threads = 4;
  test::TestStream encoded = test::makeTestStream(options, frameCount);
  std::vector<ReassembledVideoFrame> frames;
  for (std::size_t i = 0; i < encoded.frames.size(); ++i) {
    frames.push_back(test::reassembled(VideoCodec::h264420, encoded.frames[i].annexB, encoded.frames[i].keyFrame,
                                       i * 16667, width, height));
  }
  return frames;
}

std::vector<DecodedFrame> decoded(const std::vector<ReassembledVideoFrame>& frames) {
  std::vector<DecodedFrame> pictures;
  VideoDecoder decoder(VideoDecoder::Options{4, static_cast<std::size_t>(decodedCount)});
  std::mutex mutex;
  decoder.setCallbacks({[&](DecodedFrame frame) {
                          std::lock_guard lock(mutex);
                          pictures.push_back(std::move(frame));
                        },
                        nullptr, nullptr});
  for (int i = 0; i < decodedCount; ++i) decoder.decode(frames[static_cast<std::size_t>(i)]);
  decoder.drain();
  return pictures;
}

// Calls `tick` at the stream's pace on a thread of its own while running.
class Pacer {
 public:
  explicit Pacer(std::function<void()> tick) : tick_(std::move(tick)), thread_([this] { run(); }) {}
  ~Pacer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void setRunning(bool running) {
    {
      std::lock_guard lock(mutex_);
      running_ = running;
    }
    changed_.notify_all();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return stopping_ || running_; });
      if (stopping_) return;
      auto next = std::chrono::steady_clock::now();
      while (running_ && !stopping_) {
        lock.unlock();
        tick_();
        next += frameInterval;
        std::this_thread::sleep_until(next);
        lock.lock();
      }
    }
  }

  std::function<void()> tick_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Measured {
  double seconds = 0;
  double shown = 0;
  double decoded = 0;
  double cores = 0;
  double latencyMedianMs = 0;
  double latency95Ms = 0;
};

// Watches a surface's count of pictures shown and takes, for each new one,
// the time since the newest frame was handed in: a frame's way to the
// screen while the path keeps up with the stream.
class LatencyProbe {
 public:
  LatencyProbe(const VideoSurface& surface, const std::atomic<std::int64_t>& lastFedNs)
      : surface_(surface), lastFedNs_(lastFedNs), thread_([this] { run(); }) {}
  ~LatencyProbe() { stop(); }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<double> samplesMs() {
    stop();
    return samples_;
  }

 private:
  void run() {
    std::uint64_t seen = surface_.picturesShown();
    while (!stopping_) {
      std::uint64_t now = surface_.picturesShown();
      if (now != seen) {
        seen = now;
        std::int64_t at = std::chrono::steady_clock::now().time_since_epoch().count();
        samples_.push_back(static_cast<double>(at - lastFedNs_.load()) / 1e6);
      }
      std::this_thread::sleep_for(200us);
    }
  }

  const VideoSurface& surface_;
  const std::atomic<std::int64_t>& lastFedNs_;
  std::atomic<bool> stopping_{false};
  std::vector<double> samples_;
  std::thread thread_;
};

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

std::int64_t nowNs() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// One session view and one bare renderer shown for the whole run, each fed
// by a thread that plays the host only while it is measured.
class Shown {
 public:
  Shown() {
    setenv("DISPLAY", server_.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    char runtime[] = "/tmp/varnox-bench-XXXXXX";
    if (mkdtemp(runtime) != nullptr) setenv("XDG_RUNTIME_DIR", runtime, 1);
    application_ = std::make_unique<QApplication>(argc_, argv_);
    ui::theme::applyDarkTheme(*application_);
    main_ = std::make_unique<platform::QtMainExecutor>();

    UserPreferences preferences;
    preferences.showStatsHud = true;
    view_ = std::make_unique<ui::SessionView>(
        HostProfile{}, "linux", preferences, [] {},
        ui::SessionView::Environment{
            [this](const HostProfile& host, const std::string& remoteOs, const UserPreferences& start) {
              auto client = std::make_shared<test::FakeSessionClient>(log_);
              client_ = client.get();
              SessionController::Parts parts{client, std::make_shared<test::FakeAudioPlayer>(log_), {4, 3}};
              return SessionController::create(host, remoteOs, start, {*main_, scheduler_, store_, pasteboard_, files_},
                                               std::move(parts));
            },
            scheduler_});
    view_->resize(viewWidth, viewHeight);
    view_->show();
    waitExposed(*view_);
    client_->callbacks.onPhaseChanged(ConnectionPhase::connected());

    // The bare renderer: the same path's surface alone in a window of the same size.
    bareWindow_ = std::make_unique<QWidget>();
    bareSurface_ = makeVideoSurface(thisMachine().path).release();
    QWidget* container = QWidget::createWindowContainer(&bareSurface_->window(), bareWindow_.get());
    container->setGeometry(0, 0, viewWidth, viewHeight);
    bareWindow_->resize(viewWidth, viewHeight);
    bareWindow_->move(0, viewHeight);
    bareWindow_->show();
    waitExposed(*bareWindow_);
    bare_ = RendererHolder::create(*main_);
    bare_->attach(*bareSurface_);

    frames_ = stream();
    pictures_ = decoded(frames_);
    viewFeeder_ = std::make_unique<Pacer>([this] {
      lastFedNs_ = nowNs();
      client_->callbacks.onVideoFrame(frames_[nextFrame_]);
      nextFrame_ = (nextFrame_ + 1) % frames_.size();
    });
    bareFeeder_ = std::make_unique<Pacer>([this] {
      lastFedNs_ = nowNs();
      bare_->submit(pictures_[nextPicture_]);
      nextPicture_ = (nextPicture_ + 1) % pictures_.size();
    });
  }
  ~Shown() {
    viewFeeder_.reset();
    bareFeeder_.reset();
  }

  // The view for `duration` after it settled into the stream: pictures
  // shown, pictures decoded, cores used.
  Measured measureView(std::chrono::milliseconds duration) {
    VideoSurface& surface = view_->desktop().videoSurface();
    return measure(*viewFeeder_, surface, duration, true);
  }
  Measured measureBare(std::chrono::milliseconds duration) {
    return measure(*bareFeeder_, *bareSurface_, duration, false);
  }

 private:
  // Runs the event loop for `duration`, asleep while there is nothing to
  // do, as an application's loop is: the CPU it uses is the view's own.
  static void pump(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
  }
  static void waitExposed(QWidget& widget) {
    auto exposed = std::chrono::steady_clock::now() + 60s;
    while (!(widget.windowHandle() && widget.windowHandle()->isExposed()) && std::chrono::steady_clock::now() < exposed)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }

  Measured measure(Pacer& feeder, VideoSurface& surface, std::chrono::milliseconds duration, bool reportsDecoded) {
    feeder.setRunning(true);
    // The decoder and the surface settle into the stream first.
    pump(1s);
    std::vector<double> reports;
    platform::ObservationToken token;
    if (reportsDecoded) {
      token = view_->controller().stats().observe(
          [&reports](const SessionStats& stats) { reports.push_back(stats.decoderFps); });
    }
    std::uint64_t shownBefore = surface.picturesShown();
    double cpuBefore = processCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    LatencyProbe probe(surface, lastFedNs_);
    pump(duration);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Measured measured;
    measured.seconds = seconds;
    measured.shown = static_cast<double>(surface.picturesShown() - shownBefore);
    measured.cores = (processCpuSeconds() - cpuBefore) / seconds;
    std::vector<double> latencies = probe.samplesMs();
    measured.latencyMedianMs = percentile(latencies, 0.5);
    measured.latency95Ms = percentile(latencies, 0.95);
    token.reset();
    feeder.setRunning(false);
    // The renderer reports the pictures it was handed in the last second.
    double sum = 0;
    for (double fps : reports) sum += fps;
    if (!reports.empty()) measured.decoded = sum / static_cast<double>(reports.size()) * seconds;
    pump(200ms);
    return measured;
  }

  test::XvfbServer server_{test::XvfbServer::Options{viewWidth, 2 * viewHeight, 24}};
  int argc_ = 1;
  char name_[16] = "bench";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
  std::unique_ptr<platform::QtMainExecutor> main_;
  test::ManualMainScheduler scheduler_;
  test::TemporaryFolder temp_;
  platform::DefaultsStore defaults_{temp_.path() / "defaults.json"};
  HostStore store_{defaults_};
  test::FakePasteboard pasteboard_;
  test::FakeFileChooser files_;
  test::CallLog log_;
  test::FakeSessionClient* client_ = nullptr;
  std::unique_ptr<ui::SessionView> view_;
  std::unique_ptr<QWidget> bareWindow_;
  VideoSurface* bareSurface_ = nullptr;  // owned by its container
  std::shared_ptr<RendererHolder> bare_;
  std::vector<ReassembledVideoFrame> frames_;
  std::vector<DecodedFrame> pictures_;
  std::atomic<std::int64_t> lastFedNs_{0};
  std::size_t nextFrame_ = 0;
  std::size_t nextPicture_ = 0;
  std::unique_ptr<Pacer> viewFeeder_;
  std::unique_ptr<Pacer> bareFeeder_;
};

Shown& shown() {
  static Shown* made = new Shown();
  return *made;
}

// Rates per second of the measured window, without the time to settle.
void report(benchmark::State& state, const Measured& measured) {
  state.SetItemsProcessed(static_cast<std::int64_t>(measured.shown));
  state.counters["cores"] = measured.cores;
  state.counters["ms_p50"] = measured.latencyMedianMs;
  state.counters["ms_p95"] = measured.latency95Ms;
}

void BM_PicturesShown(benchmark::State& state) {
  Measured measured;
  for (auto _ : state) {
    measured = shown().measureView(window);
    state.SetIterationTime(measured.seconds);
  }
  report(state, measured);
}

void BM_PicturesDecoded(benchmark::State& state) {
  Measured measured;
  for (auto _ : state) {
    measured = shown().measureView(window);
    state.SetIterationTime(measured.seconds);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(measured.decoded));
}

void BM_BareRendererShown(benchmark::State& state) {
  Measured measured;
  for (auto _ : state) {
    measured = shown().measureBare(window);
    state.SetIterationTime(measured.seconds);
  }
  report(state, measured);
}

BENCHMARK(BM_PicturesShown)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PicturesDecoded)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareRendererShown)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return varnox::bench::runWithRatios(
      argc, argv,
      {{"session view 1080p60: shown vs decoded", "BM_PicturesShown/iterations:1/manual_time",
        "BM_PicturesDecoded/iterations:1/manual_time", 0.95, ""},
       {"session view 1080p60: shown vs bare renderer", "BM_PicturesShown/iterations:1/manual_time",
        "BM_BareRendererShown/iterations:1/manual_time", 0.9, ""}});
}
