/*
 * Builds the set of fake media objects for one host session and turns each call on them into a
 * text line that a test can compare literally. The factory hands its one log to the capture,
 * encoder, input and display objects, so their lines interleave in the order the calls reached the
 * log. Nothing is captured, encoded or injected; where a caller needs an answer, it gets immediate
 * success or a fixed display layout.
 */
#include "tests/support/media/RecordingMedia.hpp"

namespace varnox::test {
namespace {

// Prints a number without padding, so that expected lines stay short. std::to_string gives six
// decimals: 1.5 becomes "1.500000" and is cut to "1.5"; 100 becomes "100.000000", where the cut
// stops at the point, which is then dropped, leaving "100". Magnitudes below half a millionth
// print as zero.
std::string number(double value) {
  std::string text = std::to_string(value);
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

class RecordingCapture final : public HostScreenCapture {
 public:
  explicit RecordingCapture(std::shared_ptr<MediaLog> log) : log_(std::move(log)) {}
  void start(const CaptureRequest& r, std::function<void(std::optional<std::string>)> done) override {
    log_->add("capture.start " + std::to_string(r.displayId) + " " + std::to_string(r.width) + "x" +
              std::to_string(r.height) + " fps " + std::to_string(r.maxFps) + " audio " + std::to_string(r.audio) +
              " cursor " + std::to_string(r.clientCursor));
    // Reports success before start() returns, so the caller's continuation runs inside its own
    // call and its further lines follow this one in the log.
    done(std::nullopt);
  }
  void stop(std::function<void()> done) override {
    log_->add("capture.stop");
    done();
  }
  void updateFrameRate(int maxFps) override { log_->add("capture.fps " + std::to_string(maxFps)); }

 private:
  std::shared_ptr<MediaLog> log_;
};

class RecordingEncoder final : public HostVideoEncoder {
 public:
  explicit RecordingEncoder(std::shared_ptr<MediaLog> log) : log_(std::move(log)) {}
  void configure(VideoCodec codec, int bitrateKbps, int maxFps) override {
    log_->add("encoder.configure " + std::string(rawValue(codec)) + " " + std::to_string(bitrateKbps) + " " +
              std::to_string(maxFps));
  }
  void requestIdr() override { log_->add("encoder.idr"); }
  void invalidate() override { log_->add("encoder.invalidate"); }

 private:
  std::shared_ptr<MediaLog> log_;
};

class RecordingInjector final : public HostInputInjector {
 public:
  explicit RecordingInjector(std::shared_ptr<MediaLog> log) : log_(std::move(log)) {}
  void pointerRel(float dx, float dy) override { log_->add("input.rel " + number(dx) + " " + number(dy)); }
  void pointerRawRel(float dx, float dy) override { log_->add("input.rawrel " + number(dx) + " " + number(dy)); }
  void pointerAbs(float nx, float ny) override { log_->add("input.abs " + number(nx) + " " + number(ny)); }
  // The pressed flag is written as 1 for down and 0 for up, here and in keyCode().
  void pointerButton(MouseButton button, bool pressed) override {
    log_->add("input.button " + std::string(rawValue(button)) + " " + std::to_string(pressed));
  }
  void scrollHiRes(float dx, float dy) override { log_->add("input.scroll " + number(dx) + " " + number(dy)); }
  void keyCode(std::uint16_t code, bool pressed) override {
    log_->add("input.key " + std::to_string(code) + " " + std::to_string(pressed));
  }
  // Codes keep the order given; an empty chord logs the bare word "input.chord".
  void keyChord(const std::vector<std::uint16_t>& codes) override {
    std::string line = "input.chord";
    for (std::uint16_t code : codes) line += " " + std::to_string(code);
    log_->add(line);
  }
  void typeUnicodeText(const std::string& text) override { log_->add("input.text " + text); }
  void mediaKey(MediaAction action) override { log_->add("input.media " + std::string(rawValue(action))); }
  void gesture(GnomeGesture gesture) override { log_->add("input.gesture " + std::string(rawValue(gesture))); }
  void releaseAll() override { log_->add("input.releaseAll"); }
  void setClipboardText(const std::string& text) override { log_->add("clipboard.set " + text); }
  // Only the byte count is logged, so a test can tell images apart by size but not by content.
  void setClipboardImage(const Bytes& png) override { log_->add("clipboard.image " + std::to_string(png.size())); }
  void pasteText(const std::string& text, bool shift) override {
    log_->add("input.paste " + text + " " + std::to_string(shift));
  }
  void startClipboardWatcher() override { log_->add("clipboard.watch"); }
  void stopClipboardWatcher() override { log_->add("clipboard.unwatch"); }
  void updateDisplayBounds(const DisplayBounds& b) override {
    log_->add("input.bounds " + number(b.x) + " " + number(b.y) + " " + number(b.width) + " " + number(b.height));
  }

 private:
  std::shared_ptr<MediaLog> log_;
};

// One main display of 1920 × 1080 at the origin and, to the right, a second
// of 1280 × 1024; virtual displays are made as asked.
class RecordingDisplays final : public HostDisplays {
 public:
  explicit RecordingDisplays(std::shared_ptr<MediaLog> log) : log_(std::move(log)) {}
  ActiveDisplay ensureDisplay(int width, int height, double scale, int refreshRate, bool useVirtual) override {
    // Logs the size as requested, before the rounding and clamping below.
    log_->add("displays.ensure " + std::to_string(width) + "x" + std::to_string(height) + " @" + number(scale) + " " +
              std::to_string(refreshRate) + " virtual " + std::to_string(useVirtual));
    if (useVirtual) {
      // Clearing the lowest bit makes the size even before it is clamped: a request for 1367 x 401
      // gives 1366 x 480.
      const int w = std::clamp(width & ~1, 640, 3840);
      const int h = std::clamp(height & ~1, 480, 2400);
      // The scale snaps to 1 or 2, with 1.5 already giving 2. The origin x of 3200 is 1920 + 1280,
      // just right of the two physical displays.
      return {900, w, h, scale >= 1.5 ? 2.0 : 1.0, true, "Linux-Virtual", {3200, 0, double(w), double(h)}};
    }
    return {1, 1920, 1080, 1.0, false, "Linux-Display", {0, 0, 1920, 1080}};
  }
  void teardown() override { log_->add("displays.teardown"); }
  // The list stays the same whatever ensureDisplay() returned; a virtual display does not appear
  // in it.
  std::optional<std::vector<PhysicalDisplay>> activeDisplays(std::size_t) override {
    return std::vector<PhysicalDisplay>{{1, 1920, 1080, 1920, true, {0, 0, 1920, 1080}},
                                        {2, 1280, 1024, 1280, false, {1920, 0, 1280, 1024}}};
  }

 private:
  std::shared_ptr<MediaLog> log_;
};

}  // namespace

HostMediaSet RecordingMediaFactory::make(std::weak_ptr<HostMediaEvents> events) {
  {
    // The lock covers only lastEvents_, which lastEvents() may read from another thread; the log
    // has its own mutex. Each call replaces the previous pointer, and being weak it does not keep
    // the receiver alive.
    std::lock_guard lock(mutex_);
    lastEvents_ = events;
  }
  log_->add("media.make");
  HostMediaSet set;
  set.capture = std::make_unique<RecordingCapture>(log_);
  set.encoder = std::make_unique<RecordingEncoder>(log_);
  set.input = std::make_unique<RecordingInjector>(log_);
  set.displays = std::make_unique<RecordingDisplays>(log_);
  return set;
}

}  // namespace varnox::test
