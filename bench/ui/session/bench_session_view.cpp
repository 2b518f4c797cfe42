// The session view on a private X server with Mesa's OpenGL, showing a
// 1080p60 H.264 stream paced as a host sends it, its overlays up: the
// pictures it shows per second against the pictures the decoder hands it
// per second, both from the one running session. Goal: at least 0.95 (the
// view never becomes the bottleneck).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <memory>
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
#include "ui/session/MacSessionView.hpp"
#include "viewer/session/GlVideoView.hpp"
#include "viewer/session/MacDesktopCanvas.hpp"
#include "viewer/session/MacSessionController.hpp"

namespace {

using namespace varnox;
using namespace std::chrono_literals;

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int frameCount = 120;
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

// Counts the paints of the video view.
class PaintCounter : public QObject {
 public:
  std::atomic<std::int64_t> paints{0};

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

// One session shown for the whole run, fed by a thread that plays the host.
class ShownSession {
 public:
  ShownSession() {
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
    view_ = std::make_unique<ui::MacSessionView>(
        HostProfile{}, "linux", preferences, [] {},
        ui::MacSessionView::Environment{
            [this](const HostProfile& host, const std::string& remoteOs, const UserPreferences& start) {
              auto client = std::make_shared<test::FakeSessionClient>(log_);
              client_ = client.get();
              MacSessionController::Parts parts{client, std::make_shared<test::FakeAudioPlayer>(log_), {4, 3}};
              return MacSessionController::create(host, remoteOs, start,
                                                  {*main_, scheduler_, store_, pasteboard_, files_}, std::move(parts));
            },
            scheduler_});
    view_->resize(1600, 900);
    view_->show();
    auto exposed = std::chrono::steady_clock::now() + 60s;
    while (!(view_->windowHandle() && view_->windowHandle()->isExposed()) && std::chrono::steady_clock::now() < exposed)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    client_->callbacks.onPhaseChanged(ConnectionPhase::connected());
    view_->desktop().videoView().installEventFilter(&paints_);

    frames_ = stream();
    feeder_ = std::thread([this] { feed(); });
    // The decoder and the view settle into the stream first.
    pump(2s);
  }
  ~ShownSession() {
    stopping_ = true;
    feeder_.join();
  }

  // Runs the view's event loop for `duration`; returns the pictures shown
  // and the pictures decoded meanwhile.
  std::pair<double, double> measure(std::chrono::milliseconds duration) {
    std::int64_t paintsBefore = paints_.paints;
    double decoded = 0;
    auto start = std::chrono::steady_clock::now();
    // The renderer reports the pictures it was handed in the last second.
    platform::ObservationToken token = view_->controller().stats().observe(
        [this](const SessionStats& stats) { decodedReports_.push_back(stats.decoderFps); });
    pump(duration);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (double fps : decodedReports_) decoded += fps;
    if (!decodedReports_.empty()) decoded = decoded / static_cast<double>(decodedReports_.size()) * seconds;
    decodedReports_.clear();
    return {static_cast<double>(paints_.paints - paintsBefore), decoded};
  }

 private:
  static void pump(std::chrono::milliseconds duration) {
    auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  void feed() {
    auto next = std::chrono::steady_clock::now();
    for (std::size_t i = 0; !stopping_; i = (i + 1) % frames_.size()) {
      client_->callbacks.onVideoFrame(frames_[i]);
      next += frameInterval;
      std::this_thread::sleep_until(next);
    }
  }

  test::XvfbServer server_{test::XvfbServer::Options{1600, 900, 24}};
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
  std::unique_ptr<ui::MacSessionView> view_;
  PaintCounter paints_;
  std::vector<ReassembledVideoFrame> frames_;
  std::vector<double> decodedReports_;
  std::atomic<bool> stopping_{false};
  std::thread feeder_;
};

ShownSession& session() {
  static ShownSession* shown = new ShownSession();
  return *shown;
}

void BM_PicturesShown(benchmark::State& state) {
  ShownSession& shown = session();
  double pictures = 0;
  for (auto _ : state) pictures += shown.measure(window).first;
  state.SetItemsProcessed(static_cast<std::int64_t>(pictures));
}

void BM_PicturesDecoded(benchmark::State& state) {
  ShownSession& shown = session();
  double pictures = 0;
  for (auto _ : state) pictures += shown.measure(window).second;
  state.SetItemsProcessed(static_cast<std::int64_t>(pictures));
}

BENCHMARK(BM_PicturesShown)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PicturesDecoded)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return varnox::bench::runWithRatios(
      argc, argv,
      {{"session view 1080p60: shown vs decoded", "BM_PicturesShown/iterations:1/real_time",
        "BM_PicturesDecoded/iterations:1/real_time", 0.95, ""}});
}
