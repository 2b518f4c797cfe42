/*
 * Runs a ScreenCapturer against an Xvfb server of its own and checks what comes out: pixels,
 * configuration, errors and encoded sound. A test paints the screen through ScreenPainter, starts
 * the capturer, and waits on Delivered, which the capturer's callbacks fill under a mutex. Fixture
 * ties these together and puts in a clock and a cursor poller that the test controls, so retries
 * take no real time and poller starts can be looked up. Callbacks and options have to be in place
 * before start(). Pictures are shared pointers, and holding on to them is itself an input: the
 * capturer has a limited number out at once.
 */
#include <gtest/gtest.h>

#include <opus.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host/media/OpusAudioEncoder.hpp"
#include "host/media/ScreenCapturer.hpp"
#include "platform/base/Error.hpp"
#include "platform/video/BgrxToYuvConverter.hpp"
#include "platform/x11/MonitorGeometry.hpp"
#include "platform/x11/X11ScreenSource.hpp"
#include "tests/platform/x11/ScreenPainter.hpp"
#include "tests/support/pulse/PulseServer.hpp"
#include "tests/support/pulse/ToneAnalysis.hpp"
#include "tests/support/pulse/TonePlayer.hpp"
#include "tests/support/x11/XvfbServer.hpp"

namespace varnox {
namespace {

using namespace std::chrono_literals;
using platform::VideoPicture;

struct Yuv {
  int y, cb, cr;
};

// In i420 the two chroma planes have half the width and height, so one chroma sample serves a 2x2
// block. For (1004, 604) luma is read at (1004, 604) and chroma at (502, 302). Sample points
// should lie well inside a painted area, not on its edge.
Yuv yuvAt(const VideoPicture& picture, int x, int y) {
  return {picture.plane(0)[y * picture.stride(0) + x], picture.plane(1)[(y / 2) * picture.stride(1) + x / 2],
          picture.plane(2)[(y / 2) * picture.stride(2) + x / 2]};
}

// Two steps of slack per component allow for rounding in the conversion. The colours compared in
// these tests lie much further apart than that, so they cannot be mistaken for each other.
void expectNear(Yuv actual, Yuv expected) {
  EXPECT_NEAR(actual.y, expected.y, 2);
  EXPECT_NEAR(actual.cb, expected.cb, 2);
  EXPECT_NEAR(actual.cr, expected.cr, 2);
}

// BT.709 limited range of pure red, blue and grey 128.
constexpr Yuv red709{63, 102, 240};
// Luma is 16 + 219 x 0.0722 = 31.8, so 32. Cb is at its upper limit of 240, and Cr falls about 10
// below the neutral 128.
constexpr Yuv blue709{32, 240, 118};
// Luma is 16 + 219 x 128 / 255 = 125.9, so 126; grey has no colour, which leaves both chroma
// values at 128.
constexpr Yuv grey709{126, 128, 128};

// The pictures and errors a capturer delivered, for the test to wait on.
class Delivered {
 public:
  void picture(std::shared_ptr<const VideoPicture> picture, bool keep) {
    std::lock_guard lock(mutex_);
    // This reference stays until the next picture or a reset(), so the newest picture counts as
    // still in use even when `keep` is false.
    last_ = picture;
    // Kept pictures are held back from the capturer on purpose. The loop below then lets the
    // oldest go first, down to keepAtMost.
    if (keep) kept_.push_back(picture);
    while (kept_.size() > keepAtMost) kept_.erase(kept_.begin());
    ++count_;
    changed_.notify_all();
  }
  void error(const std::string& text) {
    std::lock_guard lock(mutex_);
    errors_.push_back(text);
    changed_.notify_all();
  }
  void soundStopped(const std::string& why) {
    std::lock_guard lock(mutex_);
    soundStops_.push_back(why);
    changed_.notify_all();
  }
  // Gives the newest picture, which is not necessarily number `count` if more have come meanwhile.
  // A timeout throws, so a test does not go on with a null or outdated picture.
  std::shared_ptr<const VideoPicture> waitForPicture(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return count_ >= count; });
    if (count_ < count) throw std::runtime_error("only " + std::to_string(count_) + " pictures");
    return last_;
  }
  // A timeout gives an empty string instead of throwing, so the caller's comparison with the
  // expected text fails and shows the difference. Otherwise it is the first error, even if others
  // followed.
  std::string waitForError() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return !errors_.empty(); });
    return errors_.empty() ? "" : errors_.front();
  }
  std::string waitForSoundStop() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return !soundStops_.empty(); });
    return soundStops_.empty() ? "" : soundStops_.front();
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // Counts anew, so that pictures counted for an earlier start do not satisfy the next
  // waitForPicture(1). Kept pictures, errors and sound stops stay as they are.
  void reset() {
    std::lock_guard lock(mutex_);
    count_ = 0;
    last_.reset();
  }
  std::shared_ptr<const VideoPicture> last() {
    std::lock_guard lock(mutex_);
    return last_;
  }
  // Of the pictures kept, only the newest ones, as an encoder holds them.
  std::atomic<std::size_t> keepAtMost{SIZE_MAX};
  // Drops the kept references only. The newest picture is still held by last_, so of three kept
  // pictures two are really given back.
  void releaseKept() {
    std::lock_guard lock(mutex_);
    kept_.clear();
  }

 private:
  std::mutex mutex_;
  // Shared by pictures, errors and sound stops. Each waiter checks its own condition again after a
  // wake-up, so a notification meant for another one does no harm.
  std::condition_variable changed_;
  std::size_t count_ = 0;
  std::shared_ptr<const VideoPicture> last_;
  std::vector<std::shared_ptr<const VideoPicture>> kept_;
  std::vector<std::string> errors_;
  std::vector<std::string> soundStops_;
};

// A clock whose pauses run a step of the test on the capturer's thread.
class HookedClock final : public platform::MonotonicClock {
 public:
  // Receives the number of the pause, counted from 1 since `pauses` was last set to zero.
  std::function<void(int pause)> onPause;
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  // Returns as soon as the hook has run, without sleeping: a start that retries several times
  // finishes at once, and the screen can be changed at an exact point between two tries.
  void sleepFor(Duration) override {
    int pause = ++pauses;
    if (onPause) onPause(pause);
  }
  std::atomic<int> pauses{0};
};

// Does no polling; it only records the calls, under a lock because they may come from another
// thread than the test's.
class RecordingPoller final : public CursorPoller {
 public:
  void setCapturedDisplayBounds(DisplayBounds given) override {
    std::lock_guard lock(mutex);
    bounds = given;
  }
  void start() override {
    std::lock_guard lock(mutex);
    // Stores the bounds as they stand at this moment, so a test sees whether
    // setCapturedDisplayBounds() was called before start() and not after it.
    started.push_back(bounds);
    running = true;
  }
  void stop() override {
    std::lock_guard lock(mutex);
    running = false;
  }
  std::mutex mutex;
  DisplayBounds bounds;
  std::vector<DisplayBounds> started;
  bool running = false;
};

// Looks up the id that start() expects over a connection separate from the capturer's. The server
// has to be running and have a main monitor, as the result is dereferenced unchecked.
std::uint32_t mainDisplay(const test::XvfbServer& server) {
  std::string whyNot;
  auto connection = platform::X11Connection::open(server.display(), whyNot);
  return platform::mainMonitor(platform::listMonitors(*connection))->id;
}

// Member order matters: the painter is built from server.display(), so the server comes first. The
// callbacks refer to `delivered` and `keepPictures`, and the capturer holds a pointer to `clock`,
// so these have to outlive the capturer.
struct Fixture {
  test::XvfbServer server;
  test::ScreenPainter painter{server.display()};
  Delivered delivered;
  // Owned by the capturer through its options, so the pointer is good only as long as the capturer
  // exists.
  RecordingPoller* poller = nullptr;
  HookedClock clock;
  // Read by the callback for each picture, and not protected by a lock: set it before start().
  bool keepPictures = false;
  std::unique_ptr<ScreenCapturer> capturer;

  explicit Fixture(std::string audioServer = "") {
    ScreenCapturer::Options options;
    options.xDisplay = server.display();
    options.audioServer = std::move(audioServer);
    auto owned = std::make_unique<RecordingPoller>();
    // Taken before the move below, after which `owned` is null.
    poller = owned.get();
    options.cursorPoller = std::move(owned);
    options.clock = &clock;
    capturer = std::make_unique<ScreenCapturer>(std::move(options));
    capturer->onVideoFrame = [this](std::shared_ptr<const VideoPicture> picture, std::chrono::nanoseconds) {
      delivered.picture(std::move(picture), keepPictures);
    };
    capturer->onError = [this](const std::string& text) { delivered.error(text); };
    capturer->onSoundStopped = [this](const std::string& why) { delivered.soundStopped(why); };
  }
  // Ends the capturer while everything its callbacks touch is still there.
  ~Fixture() { capturer.reset(); }
};

TEST(ScreenCapturerTest, CapturesTheDisplayOnlyWhenItChangesWithThePointerDrawnIn) {
  Fixture f;
  Window window = f.painter.window(0, 0, 1920, 1080, 0x808080);
  // Covers x 200 to 499 and y 100 to 299, so the sample at (300, 200) is red and the one at (100,
  // 900) is the grey background.
  f.painter.fill(window, 200, 100, 300, 200, 0xff0000);
  f.painter.solidCursor(0, 0, 65535);
  f.painter.movePointer(1000, 600);

  // The fifth argument asks for sound. The sixth being false means the pointer is drawn into the
  // picture and the cursor poller is not started; true turns both around.
  ASSERT_TRUE(f.capturer->start(mainDisplay(f.server), 1920, 1080, 60, false, false));
  std::shared_ptr<const VideoPicture> first = f.delivered.waitForPicture(1);
  ASSERT_EQ(first->width(), 1920);
  ASSERT_EQ(first->height(), 1080);
  EXPECT_EQ(first->format(), platform::PictureFormat::i420);
  expectNear(yuvAt(*first, 300, 200), red709);
  expectNear(yuvAt(*first, 100, 900), grey709);
  expectNear(yuvAt(*first, 1004, 604), blue709);  // the pointer
  EXPECT_TRUE(f.poller->started.empty());

  // At 60 frames a second this is 18 frame intervals, so a capturer that also delivered an
  // unchanged screen would be well past one picture.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(f.delivered.count(), 1u);
  f.painter.fill(window, 1500, 800, 40, 40, 0x0000ff);
  std::shared_ptr<const VideoPicture> second = f.delivered.waitForPicture(2);
  expectNear(yuvAt(*second, 1510, 810), blue709);

  f.capturer->stop();
  // Read only after stop() has returned; from then on a change on the screen must not add to it.
  std::size_t atStop = f.delivered.count();
  f.painter.fill(window, 10, 10, 40, 40, 0xff0000);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(f.delivered.count(), atStop);
  EXPECT_FALSE(f.capturer->currentConfiguration());
}

// The cases are started one after the other without a stop() between them, so each start also has
// to replace the capture that is running.
TEST(ScreenCapturerTest, SizesAndRatesAreClampedAndTheRateChangesWhileRunning) {
  Fixture f;
  struct Case {
    int width, height, fps;
    int expectedWidth, expectedHeight, expectedFps;
  };
  const Case cases[] = {{301, 200, 10, 320, 240, 15}, {1921, 1081, 144, 1920, 1080, 120}, {-4, 0, 60, 320, 240, 60}};
  std::uint32_t display = mainDisplay(f.server);
  // With nothing running there is no configuration to change, and the rate is not remembered
  // either: the first case asks for 10 and gets the lower limit of 15, not 30.
  f.capturer->updateFrameRate(30);
  EXPECT_FALSE(f.capturer->currentConfiguration());
  for (const Case& c : cases) {
    f.delivered.reset();
    ASSERT_TRUE(f.capturer->start(display, c.width, c.height, c.fps, false, true));
    // A picture smaller than the display shows its top-left part.
    EXPECT_EQ(f.delivered.waitForPicture(1)->width(), c.expectedWidth);
    std::optional<CaptureConfiguration> config = f.capturer->currentConfiguration();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->width, c.expectedWidth);
    EXPECT_EQ(config->height, c.expectedHeight);
    EXPECT_EQ(config->frameRate, c.expectedFps);
    EXPECT_FALSE(config->showsCursor);
    EXPECT_EQ(config->queueDepth, 3);
    EXPECT_FALSE(config->capturesAudio);
  }
  f.capturer->updateFrameRate(0);
  EXPECT_EQ(f.capturer->currentConfiguration()->frameRate, 15);
  // One second divided by 15 is 66,666,666.67 nanoseconds, cut to whole ones.
  EXPECT_EQ(f.capturer->currentConfiguration()->minimumFrameInterval(), std::chrono::nanoseconds(66'666'666));
  f.capturer->updateFrameRate(500);
  EXPECT_EQ(f.capturer->currentConfiguration()->frameRate, 120);
}

TEST(ScreenCapturerTest, ADisplayThatAppearsAMomentLaterIsCapturedOneThatNeverDoesIsAnError) {
  Fixture f;
  // The late monitor begins at (100, 100) too, so picture pixel (10, 10) is screen pixel (110,
  // 110), inside this blue window. A capture that ignored the monitor's offset would miss it.
  f.painter.window(100, 100, 64, 64, 0x0000ff);
  f.clock.onPause = [&](int pause) {
    if (pause == 3) f.painter.addMonitor("VarnoxLate", 100, 100, 640, 480);
  };
  // The monitor's id is the atom of its name. With False the atom is created if need be, so the id
  // is known before the monitor exists.
  std::uint32_t late = static_cast<std::uint32_t>(XInternAtom(f.painter.display(), "VarnoxLate", False));
  ASSERT_TRUE(f.capturer->start(late, 640, 480, 30, false, true));
  EXPECT_EQ(f.clock.pauses.load(), 3);
  std::shared_ptr<const VideoPicture> picture = f.delivered.waitForPicture(1);
  expectNear(yuvAt(*picture, 10, 10), blue709);
  ASSERT_EQ(f.poller->started.size(), 1u);
  EXPECT_EQ(f.poller->started.front(), (DisplayBounds{100, 100, 640, 480}));
  EXPECT_TRUE(f.poller->running);

  f.clock.onPause = nullptr;
  // Counted from zero again, so that the check below sees the failing start's pauses alone.
  f.clock.pauses = 0;
  try {
    f.capturer->start(4242, 640, 480, 30, false, false);
    ADD_FAILURE() << "a display that is not there was captured";
  } catch (const DomainError& error) {
    EXPECT_EQ(error.domain(), "VarnoxMacHost");
    EXPECT_EQ(error.code(), 1);
    EXPECT_STREQ(error.what(), "No capturable Linux display found");
  }
  // Five pauses are the limit before start() gives up. The failed start has also ended the capture
  // that ran before it: the poller is stopped and the configuration gone.
  EXPECT_EQ(f.clock.pauses.load(), 5);
  EXPECT_FALSE(f.poller->running);
  EXPECT_FALSE(f.capturer->currentConfiguration());
}

TEST(ScreenCapturerTest, ALaterStartOrAStopSupersedesAStartThatIsStillWaiting) {
  Fixture f;
  std::uint32_t main = mainDisplay(f.server);
  // While the first start waits for its display, a second one runs to the end.
  bool second = false;
  f.clock.onPause = [&](int pause) {
    if (pause != 1) return;
    // A thread of its own, joined inside the pause, completes the second start before the first
    // one resumes. This would hang if start() kept a lock the second call needs while it pauses.
    std::thread([&] { second = f.capturer->start(main, 800, 600, 30, false, false); }).join();
  };
  // Being superseded is reported by false, not by the error for a missing display.
  EXPECT_FALSE(f.capturer->start(4242, 640, 480, 30, false, false));
  EXPECT_TRUE(second);
  ASSERT_TRUE(f.capturer->currentConfiguration());
  EXPECT_EQ(f.capturer->currentConfiguration()->width, 800);
  EXPECT_EQ(f.delivered.waitForPicture(1)->width(), 800);

  // A stop while a start waits: nothing of it runs.
  f.clock.pauses = 0;
  f.clock.onPause = [&](int pause) {
    if (pause == 2) f.capturer->stop();
  };
  EXPECT_FALSE(f.capturer->start(4242, 640, 480, 30, false, true));
  // The stop is noticed right after the pause in which it came, not after all five.
  EXPECT_EQ(f.clock.pauses.load(), 2);
  EXPECT_FALSE(f.capturer->currentConfiguration());
  EXPECT_TRUE(f.poller->started.empty());
}

TEST(ScreenCapturerTest, AtMostThreePicturesAreOutAndChangesWaitForOneToComeBack) {
  Fixture f;
  f.keepPictures = true;
  Window window = f.painter.window(0, 0, 640, 480, 0x808080);
  ASSERT_TRUE(f.capturer->start(mainDisplay(f.server), 640, 480, 120, false, true));
  // Waiting for picture i before painting makes each change lead to a picture of its own. The
  // third change, at x 150 to 169, comes when three pictures are already out.
  for (std::size_t i = 1; i <= 3; ++i) {
    f.delivered.waitForPicture(i);
    f.painter.fill(window, static_cast<int>(i) * 50, 0, 20, 20, 0xff0000);
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(f.delivered.count(), 3u);
  f.delivered.releaseKept();
  // The change held back is not lost: (155, 5) lies in the third square, which was painted before
  // any picture came back.
  expectNear(yuvAt(*f.delivered.waitForPicture(4), 155, 5), red709);
}

// The whole screen as a capture of all of it converts it, the pointer drawn
// in: what the capturer delivered before it took only the changed parts.
std::unique_ptr<VideoPicture> wholeScreen(const std::string& display, int width, int height) {
  std::string whyNot;
  auto connection = platform::X11Connection::open(display, whyNot);
  // The area starts at the origin, no minimum interval is set, and the pointer is drawn in, to
  // match a capture started with its last argument false.
  auto source = platform::X11ScreenSource::create(std::move(connection), {{0, 0, width, height}, 0ns, true}, whyNot);
  if (!source) throw std::runtime_error(whyNot);
  auto picture = std::make_unique<VideoPicture>(platform::PictureFormat::i420, width, height);
  platform::BgrxToYuvConverter converter(2);
  std::mutex mutex;
  std::condition_variable done;
  bool taken = false;
  source->start(
      [&](const platform::X11ScreenSource::Image& image) {
        std::lock_guard lock(mutex);
        // Only the first image is converted. The picture is handed to the caller, so a later image
        // must not write to it again.
        if (!taken) converter.convert({image.pixels, image.stride, image.width, image.height}, *picture);
        taken = true;
        done.notify_all();
        return true;
      },
      [](const std::string&) {});
  std::unique_lock lock(mutex);
  done.wait_for(lock, 10s, [&] { return taken; });
  // The image callback takes the same mutex. Keeping it locked here could block a callback that
  // stop() waits for.
  lock.unlock();
  source->stop();
  if (!taken) throw std::runtime_error("no picture of the whole screen");
  return picture;
}

// Compares only the visible width of each row, since the bytes up to the stride are padding and
// may differ. Both pictures must have the same format and size.
bool samePixels(const VideoPicture& a, const VideoPicture& b) {
  for (int plane = 0; plane < 3; ++plane)
    for (int y = 0; y < a.planeHeight(plane); ++y)
      if (std::memcmp(a.plane(plane) + y * a.stride(plane), b.plane(plane) + y * b.stride(plane),
                      static_cast<std::size_t>(a.planeWidth(plane))) != 0)
        return false;
  return true;
}

TEST(ScreenCapturerTest, PicturesOfTheChangedPartsEqualPicturesOfTheWholeScreen) {
  Fixture f;
  // The two newest pictures stay out, as with an encoder, so that each
  // picture taken again has missed what went into the others.
  f.keepPictures = true;
  f.delivered.keepAtMost = 2;
  Window window = f.painter.window(0, 0, 1920, 1080, 0x808080);
  f.painter.solidCursor(0, 0, 65535);
  f.painter.movePointer(700, 400);
  ASSERT_TRUE(f.capturer->start(mainDisplay(f.server), 1920, 1080, 120, false, false));
  f.delivered.waitForPicture(1);
  // The steps aim at where partial updates go wrong: odd positions that share chroma samples with
  // their surroundings, the last pixels of the screen, a single pixel, distant strips in one go, a
  // new window, and the pointer leaving one place for another.
  const std::vector<std::function<void()>> steps = {
      [&] { f.painter.fill(window, 37, 51, 101, 77, 0xff0000); },
      [&] { f.painter.fill(window, 1901, 1061, 19, 19, 0x00ff00); },
      [&] { f.painter.movePointer(713, 419); },
      [&] { f.painter.fill(window, 1000, 3, 1, 1, 0xffffff); },
      [&] {
        f.painter.fill(window, 5, 700, 600, 2, 0x123456);
        f.painter.fill(window, 1500, 17, 3, 900, 0x654321);
      },
      [&] { f.painter.window(333, 221, 55, 67, 0x0000ff); },
      [&] { f.painter.fill(window, 0, 0, 1920, 1080, 0x204060); },
      [&] { f.painter.movePointer(1919, 1079); },
      [&] {
        // Forty small areas down the diagonal, from (3, 1) to (1758, 898), each in a slightly
        // different colour, so that one left out or misplaced shows.
        for (int i = 0; i < 40; ++i) f.painter.fill(window, 45 * i + 3, 23 * i + 1, 9, 5, 0xffff00u - i * 0x010000u);
      },
  };
  for (std::size_t step = 0; step < steps.size(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    steps[step]();
    const std::unique_ptr<VideoPicture> expected = wholeScreen(f.server.display(), 1920, 1080);
    // The screen stays as it is now: a picture of it comes.
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    bool same = false;
    // Compares the latest picture repeatedly instead of counting, because one step may arrive
    // spread over several pictures.
    while (!same && std::chrono::steady_clock::now() < giveUp) {
      std::shared_ptr<const VideoPicture> last = f.delivered.last();
      same = last && samePixels(*last, *expected);
      if (!same) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(same);
  }
}

TEST(ScreenCapturerTest, AnXServerThatGoesAwayEndsCaptureWithAnError) {
  Fixture f;
  ASSERT_TRUE(f.capturer->start(mainDisplay(f.server), 1920, 1080, 60, false, false));
  f.delivered.waitForPicture(1);
  f.server.stop();
  EXPECT_EQ(f.delivered.waitForError(), "the X server went away");
  f.capturer->stop();
  try {
    // The connection is tried before the display is looked up, hence code 3 and not the code 1 of
    // a missing display.
    f.capturer->start(0, 640, 480, 30, false, false);
    ADD_FAILURE() << "started without a server";
  } catch (const DomainError& error) {
    EXPECT_EQ(error.code(), 3);
    // rfind with position 0 can match only at the very start, so this checks a prefix.
    EXPECT_EQ(std::string(error.what()).rfind("cannot open X display", 0), 0u) << error.what();
  }
}

// The X server is reachable and has the display, so the refusal rests on the environment alone.
// The variable belongs to the whole process and is removed again for the tests that follow.
TEST(ScreenCapturerTest, AWaylandSessionIsRefusedInsteadOfStreamingBlack) {
  Fixture f;
  ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  try {
    f.capturer->start(mainDisplay(f.server), 640, 480, 30, false, false);
    ADD_FAILURE() << "captured on Wayland";
  } catch (const DomainError& error) {
    EXPECT_EQ(error.code(), 2);
    EXPECT_STREQ(error.what(), "Screen capture needs an X11 session");
  }
  ::unsetenv("WAYLAND_DISPLAY");
}

TEST(ScreenCapturerTest, SystemAudioIsCapturedAndEncodedBackToTheSameTone) {
  test::PulseServer sound;
  Fixture f(sound.server());
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Bytes> packets;
  OpusAudioEncoder encoder;
  encoder.onOpusPacket = [&](ByteView packet, std::uint64_t) {
    std::lock_guard lock(mutex);
    // The packet is only a view, so its bytes are copied for decoding later on the test's thread.
    packets.emplace_back(packet.begin(), packet.end());
    arrived.notify_all();
  };
  f.capturer->onAudioSample = [&](platform::AudioSampleBuffer buffer) { encoder.append(std::move(buffer)); };
  ASSERT_TRUE(f.capturer->start(mainDisplay(f.server), 640, 480, 30, true, true));
  std::optional<CaptureConfiguration> config = f.capturer->currentConfiguration();
  EXPECT_TRUE(config->capturesAudio);
  EXPECT_EQ(config->sampleRate, 48000);
  EXPECT_EQ(config->channelCount, 2);

  test::TonePlayer tone(sound.server(), 1000, 0.5f);
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
  std::vector<float> loud;
  // Room for 960 samples in each of two channels, which is 20 ms at 48 kHz.
  std::vector<float> pcm(960 * 2);
  std::size_t next = 0;
  // Decode until half a second of the tone came through without a break
  // (the sink plays silence until the tone starts, and the decoder's first
  // packets are its start-up).
  while (loud.size() < 48000) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return packets.size() > next; })) << "no audio";
    // Copied out so that the lock can be released before decoding, and the encoder's callback is
    // not held up.
    Bytes packet = packets[next++];
    lock.unlock();
    int got = opus_decode_float(decoder, packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(), 960, 0);
    ASSERT_GT(got, 0);
    std::span<const float> decoded(pcm.data(), static_cast<std::size_t>(got) * 2);
    // `next` has already moved on, so the first three packets are passed over. A quiet packet
    // empties `loud`, so the 48,000 values that end the loop, 24,000 for each channel, are
    // consecutive.
    if (next > 3 && test::peakOf(decoded) > 0.3f)
      loud.insert(loud.end(), decoded.begin(), decoded.end());
    else
      loud.clear();
  }
  opus_decoder_destroy(decoder);
  EXPECT_NEAR(test::toneFrequency(loud, 2, 48000), 1000, 10);
}

// The sound's failures are told apart from the picture's, which goes on.
TEST(ScreenCapturerTest, WithoutASoundServerThePictureComesAndTheSoundIsSaidToHaveStopped) {
  // Nothing listens at this path, so only the sound can fail; start() still has to return true.
  Fixture f("unix:/nonexistent/varnox/native");
  ASSERT_TRUE(f.capturer->start(mainDisplay(f.server), 640, 480, 30, true, true));
  f.delivered.waitForPicture(1);
  EXPECT_EQ(f.delivered.waitForSoundStop().rfind("cannot reach the sound server", 0), 0u);
  EXPECT_TRUE(f.delivered.errors().empty()) << "no error of the capture";
}

}  // namespace
}  // namespace varnox
