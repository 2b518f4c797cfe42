/*
 * Runs X11ScreenSource against a test X server on which ScreenPainter draws, and checks the pixels
 * and the number of images delivered. The capture helper wires a source's callbacks to a Received,
 * which copies each image under a lock so that the test thread can wait for the n-th one. The
 * tests draw first, take image 1 as the starting picture, then change something and expect image
 * 2, or no further image if the change should not show.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/x11/X11ScreenSource.hpp"
#include "tests/platform/x11/ScreenPainter.hpp"
#include "tests/support/x11/XvfbServer.hpp"

namespace varnox::platform {
namespace {

using namespace std::chrono_literals;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// Copies of the images a source delivered, for the test thread to wait on.
class Received {
 public:
  struct Copy {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bgrx;
    // Pixels are four bytes in the order blue, green, red, unused. In a copy 640 wide, (1, 1)
    // starts at byte (640 + 1) * 4 = 2564.
    Rgb at(int x, int y) const {
      const std::uint8_t* p = &bgrx[(static_cast<std::size_t>(y) * width + x) * 4];
      return {p[2], p[1], p[0]};
    }
  };

  bool take(const X11ScreenSource::Image& image) {
    Copy copy{image.width, image.height, {}};
    // Copied row by row because the stride may exceed width * 4; the copy is packed, which the
    // arithmetic in at relies on.
    for (int y = 0; y < image.height; ++y)
      copy.bgrx.insert(copy.bgrx.end(), image.pixels + y * image.stride,
                       image.pixels + y * image.stride + image.width * 4);
    std::lock_guard lock(mutex_);
    images_.push_back(std::move(copy));
    changed_.notify_all();
    return true;
  }
  void end(const std::string& why) {
    std::lock_guard lock(mutex_);
    ended_ = why;
    changed_.notify_all();
  }

  // The count-th image (from 1), waiting for it up to a generous limit.
  Copy waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Counts stored images instead of wakeups, so an image that came before the call is found at
    // once. A timeout throws, which fails the test.
    if (!changed_.wait_for(lock, 10s, [&] { return images_.size() >= count; })) throw std::runtime_error("no image");
    // Returned by value while the lock is held, since a later push_back may move the stored
    // images.
    return images_[count - 1];
  }
  // Gives an empty string when nothing ended within the limit, so the caller's comparison fails.
  std::string waitForEnd() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return !ended_.empty(); });
    return ended_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return images_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Copy> images_;
  std::string ended_;
};

struct Capture {
  std::unique_ptr<X11ScreenSource> source;
  Received received;
};

std::unique_ptr<Capture> capture(const test::XvfbServer& server, ScreenRect area, bool drawCursor) {
  std::string whyNot;
  auto connection = X11Connection::open(server.display(), whyNot);
  if (!connection) throw std::runtime_error(whyNot);
  auto result = std::make_unique<Capture>();
  result->source = X11ScreenSource::create(std::move(connection), {area, 5ms, drawCursor}, whyNot);
  if (!result->source) throw std::runtime_error(whyNot);
  // The callbacks hold this reference. The Capture lives on the heap, so the address stays the
  // same when the pointer is handed to the caller.
  Received& received = result->received;
  result->source->start([&received](const X11ScreenSource::Image& image) { return received.take(image); },
                        [&received](const std::string& why) { received.end(why); });
  return result;
}

constexpr std::uint32_t red = 0xff0000, blue = 0x0000ff, green = 0x00ff00, grey = 0x808080;

TEST(X11ScreenSourceTest, ShowsWhatAClientDrewAndNothingMoreUntilItChanges) {
  test::XvfbServer server;
  test::ScreenPainter painter(server.display());
  // Covers x 100 to 299 and y 80 to 179 on the screen; the fill below turns the half from x 200 on
  // blue.
  Window window = painter.window(100, 80, 200, 100, red);
  painter.fill(window, 100, 0, 100, 100, blue);

  auto running = capture(server, {0, 0, 1920, 1080}, false);
  Received::Copy first = running->received.waitFor(1);
  ASSERT_EQ(first.width, 1920);
  ASSERT_EQ(first.height, 1080);
  EXPECT_EQ(first.at(150, 130), (Rgb{255, 0, 0}));
  EXPECT_EQ(first.at(250, 130), (Rgb{0, 0, 255}));
  EXPECT_EQ(first.at(100, 80), (Rgb{255, 0, 0}));
  // One pixel up and left of the window's corner, so a picture shifted by one would be caught.
  EXPECT_NE(first.at(99, 79), (Rgb{255, 0, 0}));

  // A still screen gives no image, however long one waits.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(running->received.count(), 1u);

  painter.fill(window, 10, 10, 20, 20, green);
  Received::Copy second = running->received.waitFor(2);
  // The fill is relative to the window: 10, 10 there is 110, 90 on the screen, and the square
  // reaches 129, 109.
  EXPECT_EQ(second.at(115, 95), (Rgb{0, 255, 0}));
  EXPECT_EQ(second.at(250, 130), (Rgb{0, 0, 255}));
}

TEST(X11ScreenSourceTest, AnAreaShowsItsOwnPartAndIgnoresChangesElsewhere) {
  test::XvfbServer server;
  test::ScreenPainter painter(server.display());
  Window inside = painter.window(400, 300, 64, 64, blue);
  Window outside = painter.window(1500, 900, 64, 64, red);

  // The area starts at the inside window's corner, so that window fills 0 to 63 of the image. It
  // ends before x 1040 and y 780, well short of the outside window.
  auto running = capture(server, {400, 300, 640, 480}, false);
  Received::Copy first = running->received.waitFor(1);
  ASSERT_EQ(first.width, 640);
  EXPECT_EQ(first.at(0, 0), (Rgb{0, 0, 255}));
  EXPECT_EQ(first.at(63, 63), (Rgb{0, 0, 255}));

  painter.fill(outside, 0, 0, 64, 64, green);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(running->received.count(), 1u);

  painter.fill(inside, 0, 0, 8, 8, green);
  EXPECT_EQ(running->received.waitFor(2).at(1, 1), (Rgb{0, 255, 0}));
}

TEST(X11ScreenSourceTest, ThePointerIsDrawnInOnlyWhenAskedAndItsMovesCount) {
  test::XvfbServer server;
  test::ScreenPainter painter(server.display());
  painter.window(0, 0, 1920, 1080, grey);
  // Cursor colours have 16 bits a channel, so 65535 becomes 255 in the image.
  painter.solidCursor(0, 65535, 0);
  painter.movePointer(500, 500);

  auto plain = capture(server, {0, 0, 1920, 1080}, false);
  EXPECT_EQ(plain->received.waitFor(1).at(505, 505), (Rgb{128, 128, 128}));
  plain->source->stop();

  auto drawn = capture(server, {0, 0, 1920, 1080}, true);
  Received::Copy first = drawn->received.waitFor(1);
  EXPECT_EQ(first.at(500, 500), (Rgb{0, 255, 0}));
  EXPECT_EQ(first.at(515, 515), (Rgb{0, 255, 0}));
  // The cursor covers 515 but no longer 517, which bounds its size from both sides.
  EXPECT_EQ(first.at(517, 517), (Rgb{128, 128, 128}));

  painter.movePointer(900, 700);
  // Nothing else on the screen changes, so the move alone has to bring image 2, with the cursor
  // gone from its old place.
  Received::Copy moved = drawn->received.waitFor(2);
  EXPECT_EQ(moved.at(905, 705), (Rgb{0, 255, 0}));
  EXPECT_EQ(moved.at(505, 505), (Rgb{128, 128, 128}));
}

TEST(X11ScreenSourceTest, AServerThatGoesAwayEndsCaptureWithTheReason) {
  test::XvfbServer server;
  auto running = capture(server, {0, 0, 1920, 1080}, true);
  // Makes sure capture is under way before the server stops.
  running->received.waitFor(1);
  server.stop();
  EXPECT_EQ(running->received.waitForEnd(), "the X server went away");
  // Stopping must also work after the source has ended by itself.
  running->source->stop();
}

TEST(X11ScreenSourceTest, AnAreaOffTheScreenIsRefused) {
  test::XvfbServer server;
  std::string whyNot;
  auto connection = X11Connection::open(server.display(), whyNot);
  ASSERT_TRUE(connection);
  // The area would reach x 1800 + 640 = 2440, past the 1920 columns that the other tests capture.
  EXPECT_EQ(X11ScreenSource::create(std::move(connection), {{1800, 0, 640, 480}, 5ms, false}, whyNot), nullptr);
  EXPECT_EQ(whyNot, "the display's area is not on the X screen");
}

}  // namespace
}  // namespace varnox::platform
