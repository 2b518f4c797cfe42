/*
 * Runs a CursorSampler against an Xvfb server and checks what it reports about the pointer's
 * position, its picture and a lost connection. A second X connection plays a program that moves
 * the pointer and chooses a cursor, while the sampler's callbacks append to mutex-guarded lists. A
 * test changes something on the server, then waits on a condition variable until the lists show
 * the result. The callbacks and the first display bounds are set before start(), so the first
 * sample already reaches the lists with the right scale.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "host/media/CursorSampler.hpp"
#include "platform/base/Error.hpp"
#include "tests/support/x11/XvfbServer.hpp"

namespace varnox {
namespace {

using namespace std::chrono_literals;

// x and y are fractions of the captured display, not pixels: 960 of 1920 is 0.5.
struct Position {
  bool visible;
  float x, y;
};

// What the sampler reported, read by the test thread.
class Reports {
 public:
  // The callbacks keep a pointer to this object, so it must stay where it is and outlive the
  // sampler's polling.
  void attach(CursorSampler& sampler) {
    sampler.onCursorPos = [this](bool visible, float x, float y) {
      std::lock_guard lock(mutex_);
      positions_.push_back({visible, x, y});
      changed_.notify_all();
    };
    sampler.onCursorShape = [this](const CursorShapeUpdate& shape) {
      std::lock_guard lock(mutex_);
      shapes_.push_back(shape);
      changed_.notify_all();
    };
    sampler.onError = [this](const std::string& error) {
      std::lock_guard lock(mutex_);
      errors_.push_back(error);
      changed_.notify_all();
    };
  }

  // The predicate runs with mutex_ held and must look only at the lists it is given: calling
  // positions() or shapes() from it would lock the same mutex twice. It is tested before the first
  // wait, so a report that came earlier counts too. False means five seconds passed without a
  // match.
  template <typename Predicate>
  bool waitFor(Predicate predicate) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return predicate(positions_, shapes_, errors_); });
  }
  // Returns a copy, so the test can look through it without the lock while the sampler goes on
  // appending.
  std::vector<Position> positions() {
    std::lock_guard lock(mutex_);
    return positions_;
  }
  std::vector<CursorShapeUpdate> shapes() {
    std::lock_guard lock(mutex_);
    return shapes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Position> positions_;
  std::vector<CursorShapeUpdate> shapes_;
  std::vector<std::string> errors_;
};

using Positions = std::vector<Position>;
using Shapes = std::vector<CursorShapeUpdate>;
using Errors = std::vector<std::string>;

// A client with a window whose cursor the test chooses.
class CursorClient {
 public:
  explicit CursorClient(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    // A server that goes away must not end the test process.
    XSetIOErrorExitHandler(
        display_, [](Display*, void*) {}, nullptr);
    root_ = DefaultRootWindow(display_);
    // The window covers 100 to 499 on both axes. Its cursor shows at (200, 200) or (300, 300), but
    // not at (960, 540).
    window_ = XCreateSimpleWindow(display_, root_, 100, 100, 400, 400, 0, 0, 0);
    XMapWindow(display_, window_);
    // Waits until the server has handled the requests. The sampler has a connection of its own,
    // and without this its requests could overtake ours.
    XSync(display_, False);
  }
  ~CursorClient() { XCloseDisplay(display_); }

  // 32 × 32: the left half red, the right half blue, the bottom 8 rows
  // transparent; or fully transparent when `blank`.
  void defineCursor(bool blank, int hotspotX, int hotspotY) {
    // A pixmap cursor is made of two one-bit images: a set source bit takes the first colour, red,
    // a clear one the second, blue, and a clear mask bit makes the pixel transparent.
    Pixmap source = XCreatePixmap(display_, root_, 32, 32, 1);
    Pixmap mask = XCreatePixmap(display_, root_, 32, 32, 1);
    // One context serves both pixmaps because they share the same root and depth.
    GC gc = XCreateGC(display_, source, 0, nullptr);
    XSetForeground(display_, gc, 0);
    // New pixmaps have undefined contents, so both are cleared before any bits are set.
    XFillRectangle(display_, source, gc, 0, 0, 32, 32);
    XFillRectangle(display_, mask, gc, 0, 0, 32, 32);
    XSetForeground(display_, gc, 1);
    XFillRectangle(display_, source, gc, 0, 0, 16, 32);
    // Rows 0 to 23 become opaque. When blank, the mask stays all zero and no pixel of the cursor
    // shows.
    if (!blank) XFillRectangle(display_, mask, gc, 0, 0, 32, 24);
    XColor red{}, blue{};
    red.red = 0xffff;
    blue.blue = 0xffff;
    Cursor cursor = XCreatePixmapCursor(display_, source, mask, &red, &blue, static_cast<unsigned>(hotspotX),
                                        static_cast<unsigned>(hotspotY));
    XDefineCursor(display_, window_, cursor);
    XFreeGC(display_, gc);
    // The pixmaps can go as soon as the cursor is made; the server does not need them to show it.
    XFreePixmap(display_, source);
    XFreePixmap(display_, mask);
    XSync(display_, False);
  }

  void warp(int x, int y) {
    // With no source window and the root as destination, x and y are absolute screen positions.
    XWarpPointer(display_, None, root_, 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }

 private:
  Display* display_;
  Window root_ = 0;
  Window window_ = 0;
};

class CursorSamplerTest : public testing::Test {
 protected:
  // The server is declared first because the client and the sampler need its display name, and so
  // it is also destroyed last, after both connections to it.
  CursorSamplerTest() : client_(server_.display()), sampler_(server_.display()) {
    reports_.attach(sampler_);
    sampler_.setCapturedDisplayBounds({0, 0, 1920, 1080});
  }

  test::XvfbServer server_;
  CursorClient client_;
  // Outlives the sampler, whose callbacks write to it until it stops.
  Reports reports_;
  CursorSampler sampler_;
};

TEST_F(CursorSamplerTest, ReportsMovesAsFractionsOfTheCapturedDisplay) {
  // The pointer is in place before sampling starts, so the very first report must be 960/1920 and
  // 540/1080.
  client_.warp(960, 540);
  sampler_.start();
  ASSERT_TRUE(
      reports_.waitFor([](const Positions& positions, const Shapes&, const Errors&) { return !positions.empty(); }));
  Position first = reports_.positions().front();
  EXPECT_TRUE(first.visible);
  EXPECT_FLOAT_EQ(first.x, 0.5f);
  EXPECT_FLOAT_EQ(first.y, 0.5f);

  // Moves of at most 0.0004 of the display are not reported: 3 pixels of
  // 10,000 are not, 8 are.
  sampler_.setCapturedDisplayBounds({0, 0, 10000, 10000});
  client_.warp(1000, 1000);
  // The list is not empty any more, so back() is valid here. 1000 of 10,000 pixels is 0.1.
  ASSERT_TRUE(reports_.waitFor(
      [](const Positions& positions, const Shapes&, const Errors&) { return positions.back().x == 0.1f; }));
  client_.warp(1003, 1000);
  client_.warp(1008, 1000);
  ASSERT_TRUE(reports_.waitFor(
      [](const Positions& positions, const Shapes&, const Errors&) { return positions.back().x == 0.1008f; }));
  std::vector<Position> reported = reports_.positions();
  // The report just before 0.1008 is still 0.1, which shows that the stop at 1003 was not reported
  // in between.
  EXPECT_FLOAT_EQ(reported[reported.size() - 2].x, 0.1f);

  // A captured display right of the pointer clamps it to its left edge.
  sampler_.setCapturedDisplayBounds({1000, 0, 920, 1080});
  client_.warp(500, 1079);
  ASSERT_TRUE(reports_.waitFor(
      [](const Positions& positions, const Shapes&, const Errors&) { return positions.back().x == 0.0f; }));
  // The y axis is not clamped here: row 1079 of 1080 is a little less than 1.
  EXPECT_FLOAT_EQ(reports_.positions().back().y, 1079.0f / 1080.0f);
}

TEST_F(CursorSamplerTest, ACustomCursorIsSampledWithItsSizeHotspotAndPixels) {
  client_.defineCursor(false, 5, 7);
  client_.warp(200, 200);
  sampler_.start();
  // Another cursor may be reported first, so the wait is for the width of ours and not for just
  // any shape.
  ASSERT_TRUE(reports_.waitFor([](const Positions&, const Shapes& shapes, const Errors&) {
    return !shapes.empty() && shapes.back().width == 32;
  }));
  CursorShapeUpdate shape = reports_.shapes().back();
  EXPECT_EQ(shape.height, 32);
  EXPECT_EQ(shape.hotspotX, 5);
  EXPECT_EQ(shape.hotspotY, 7);
  ASSERT_EQ(shape.rgba.size(), 32u * 32u * 4u);
  // Rows follow each other without padding, four bytes a pixel: (31, 0) starts at byte 124 and (0,
  // 31) at 31 × 32 × 4 = 3968.
  auto pixel = [&](int x, int y) {
    std::size_t at = (static_cast<std::size_t>(y) * 32 + static_cast<std::size_t>(x)) * 4;
    return std::vector<std::uint8_t>(shape.rgba.begin() + static_cast<long>(at),
                                     shape.rgba.begin() + static_cast<long>(at + 4));
  };
  EXPECT_EQ(pixel(0, 0), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(31, 0), (std::vector<std::uint8_t>{0, 0, 255, 255}));
  // This pixel is red in the source image but masked out, so its colour bytes must be zero as well
  // as its alpha.
  EXPECT_EQ(pixel(0, 31), (std::vector<std::uint8_t>{0, 0, 0, 0}));

  // The same image stays on screen through several forced checks: it is not sent again.
  std::size_t sent = reports_.shapes().size();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(reports_.shapes().size(), sent);

  // A restart sends it again.
  sampler_.start();
  ASSERT_TRUE(reports_.waitFor(
      [sent](const Positions&, const Shapes& shapes, const Errors&) { return shapes.size() == sent + 1; }));
  EXPECT_EQ(reports_.shapes().back(), shape);
}

TEST_F(CursorSamplerTest, AHiddenPointerIsReportedOnceAndShowingItAgainToo) {
  // With these bounds (300, 300) is the exact middle and still lies inside the client's window.
  sampler_.setCapturedDisplayBounds({0, 0, 600, 600});
  client_.warp(300, 300);
  sampler_.start();
  ASSERT_TRUE(
      reports_.waitFor([](const Positions& positions, const Shapes&, const Errors&) { return !positions.empty(); }));

  // A cursor without a visible pixel counts as a hidden pointer. The report still carries the
  // position.
  client_.defineCursor(true, 0, 0);
  ASSERT_TRUE(reports_.waitFor(
      [](const Positions& positions, const Shapes&, const Errors&) { return !positions.back().visible; }));
  Position hidden = reports_.positions().back();
  EXPECT_FLOAT_EQ(hidden.x, 0.5f);
  EXPECT_FLOAT_EQ(hidden.y, 0.5f);

  // The pointer has not moved since, so the change of visibility alone must cause this report.
  client_.defineCursor(false, 0, 0);
  ASSERT_TRUE(reports_.waitFor(
      [](const Positions& positions, const Shapes&, const Errors&) { return positions.back().visible; }));
  std::vector<Position> positions = reports_.positions();
  // Counts over the whole run: the samples taken while the pointer stayed hidden must not have
  // added reports of their own.
  long hiddenReports = std::count_if(positions.begin(), positions.end(), [](const Position& p) { return !p.visible; });
  EXPECT_EQ(hiddenReports, 1);
}

TEST_F(CursorSamplerTest, AServerThatGoesAwayEndsPollingWithAnError) {
  sampler_.start();
  ASSERT_TRUE(
      reports_.waitFor([](const Positions& positions, const Shapes&, const Errors&) { return !positions.empty(); }));
  // Polling is under way, as the wait above showed, so the sampler meets the lost connection in
  // the middle of its work.
  server_.stop();
  ASSERT_TRUE(reports_.waitFor([](const Positions&, const Shapes&, const Errors& errors) { return !errors.empty(); }));
  // Starting and stopping after the loss must still return, without hanging or ending the process.
  sampler_.start();
  sampler_.stop();
}

TEST(CursorSamplerOpenTest, ADisplayThatIsNotThereIsACaptureError) {
  try {
    // The constructor itself opens the display, so the error comes before start() is called.
    CursorSampler sampler(":59998");
    FAIL() << "opened a display that is not there";
  } catch (const DomainError& error) {
    EXPECT_EQ(error.domain(), "VarnoxMacHost");
    EXPECT_EQ(std::string(error.what()), "Linux capture error: cannot open X display :59998");
  }
}

}  // namespace
}  // namespace varnox
