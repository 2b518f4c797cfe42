/*
 * Checks which display a manager hands out for capture, by asking it for one and then reading the
 * X server's state over a second connection. On a dummy Xorg server the manager can add a virtual
 * monitor to the right of the 1280x720 main one, so its answer is compared with the monitor list,
 * the refresh rate and the screen size the server reports. Xvfb servers cover the fall back to the
 * main display. The server has to run before the observer and the manager are made, because both
 * connect to it by name.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>

#include "host/media/VirtualDisplayManager.hpp"
#include "platform/base/Error.hpp"
#include "tests/support/x11/XorgDummyServer.hpp"
#include "tests/support/x11/XvfbServer.hpp"

namespace varnox {
namespace {

using ActiveDisplay = VirtualDisplayManager::ActiveDisplay;

// What another client of the server sees.
class Observer {
 public:
  // The connection is separate from the manager's, so a change shows up here once it has reached
  // the server, not when the manager merely believes it made it.
  explicit Observer(const std::string& name) {
    std::string whyNot;
    connection_ = platform::X11Connection::open(name, whyNot);
  }

  std::vector<platform::MonitorInfo> displays() { return platform::listMonitors(*connection_); }

  // The root window spans the whole screen, so its size is that of the monitors together.
  // XGetGeometry asks the server; the sizes Xlib keeps in the Display can be out of date after a
  // RandR change.
  std::pair<int, int> screenSize() {
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(connection_->display(), connection_->root(), &root, &x, &y, &width, &height, &border, &depth);
    return {static_cast<int>(width), static_cast<int>(height)};
  }

  // The refresh rate of the mode a monitor's output shows.
  double refreshOf(std::uint32_t monitor) {
    // The monitor must be showing when this is called: its first output leads to the CRTC, and the
    // CRTC to the mode, with no check in between.
    Display* display = connection_->display();
    RROutput output = None;
    int count = 0;
    // True limits the answer to active monitors. A monitor's name is an atom, which is the number
    // the manager gives out as displayID.
    XRRMonitorInfo* monitors = XRRGetMonitors(display, connection_->root(), True, &count);
    for (int i = 0; i < count; ++i)
      if (monitors[i].name == monitor && monitors[i].noutput > 0) output = monitors[i].outputs[0];
    XRRFreeMonitors(monitors);
    // The Current variant returns what the server already knows, without making it probe the
    // outputs again.
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, connection_->root());
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, output);
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, info->crtc);
    double rate = 0;
    // A mode stores no rate. It is the pixel clock divided by the pixels of a whole frame,
    // blanking included: 148500000 / (2200 * 1125) = 60.
    for (int i = 0; i < resources->nmode; ++i)
      if (resources->modes[i].id == crtc->mode)
        rate = static_cast<double>(resources->modes[i].dotClock) /
               (static_cast<double>(resources->modes[i].hTotal) * resources->modes[i].vTotal);
    XRRFreeCrtcInfo(crtc);
    XRRFreeOutputInfo(info);
    XRRFreeScreenResources(resources);
    return rate;
  }

 private:
  std::unique_ptr<platform::X11Connection> connection_;
};

class VirtualDisplayManagerDummyTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves the three members null, and the test body does not run.
    if (auto reason = test::XorgDummyServer::unavailableReason()) GTEST_SKIP() << *reason;
    server_ = std::make_unique<test::XorgDummyServer>();
    observer_ = std::make_unique<Observer>(server_->display());
    manager_ = std::make_unique<VirtualDisplayManager>(server_->display());
  }

  // Members are destroyed in reverse order, so the manager and the observer go before the server
  // they are connected to.
  std::unique_ptr<test::XorgDummyServer> server_;
  std::unique_ptr<Observer> observer_;
  std::unique_ptr<VirtualDisplayManager> manager_;
};

TEST_F(VirtualDisplayManagerDummyTest, AVirtualDisplayIsMadeBesideTheScreenAndReusedWhileItFits) {
  // The request is adjusted in four ways: odd sizes go down to even ones (1921x1081 to 1920x1080),
  // scale 2 becomes 1, and 144 Hz becomes 120.
  ActiveDisplay display = manager_->ensureDisplay(1921, 1081, 2, 144, true);
  EXPECT_TRUE(display.isVirtual);
  EXPECT_EQ(display.width, 1920);
  EXPECT_EQ(display.height, 1080);
  EXPECT_EQ(display.scale, 1);
  EXPECT_EQ(display.label, "Linux-Virtual");
  // It is listed as a display of its own, by the identifier it was given.
  std::vector<platform::MonitorInfo> displays = observer_->displays();
  ASSERT_EQ(displays.size(), 2u);
  std::optional<platform::MonitorInfo> listed = platform::findMonitor(displays, display.displayID);
  ASSERT_TRUE(listed);
  // The display starts at x = 1280, where the main one ends, so the screen grows to 1280 + 1920 =
  // 3200 wide and to the taller of 720 and 1080.
  EXPECT_EQ(listed->bounds, (platform::ScreenRect{1280, 0, 1920, 1080}));
  EXPECT_EQ(display.bounds, (DisplayBounds{1280, 0, 1920, 1080}));
  EXPECT_NEAR(observer_->refreshOf(display.displayID), 120, 0.5);
  EXPECT_EQ(observer_->screenSize(), (std::pair{3200, 1080}));

  // The same size at any scale keeps the display.
  for (double scale : {2.0, 1.0, 1.5, 1.02})
    EXPECT_EQ(manager_->ensureDisplay(1920, 1080, scale, 60, true), display) << scale;
  EXPECT_EQ(observer_->displays().size(), 2u);
}

TEST_F(VirtualDisplayManagerDummyTest, ANewSizeReplacesTheDisplayAndSizesAreClamped) {
  ActiveDisplay first = manager_->ensureDisplay(1920, 1080, 1, 60, true);
  // Too small in both directions: 500x300 is raised to 640x480, and 30 Hz to 60.
  ActiveDisplay small = manager_->ensureDisplay(500, 300, 1, 30, true);
  // The new display was made while the old one still showed, on an output
  // of its own, and then took the old one's place.
  EXPECT_NE(small.displayID, first.displayID);
  EXPECT_EQ(small.bounds, (DisplayBounds{1280, 0, 640, 480}));
  // The screen shrinks with the replacement: 1280 + 640 = 1920 wide, while the main display's 720
  // is now the greater height.
  EXPECT_EQ(observer_->screenSize(), (std::pair{1920, 720}));
  EXPECT_TRUE(small.isVirtual);
  EXPECT_EQ(small.width, 640);
  EXPECT_EQ(small.height, 480);
  EXPECT_NEAR(observer_->refreshOf(small.displayID), 60, 0.5);
  std::optional<platform::MonitorInfo> listed = platform::findMonitor(observer_->displays(), small.displayID);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->bounds, (platform::ScreenRect{1280, 0, 640, 480}));

  // Width and height are limited separately, so the shape may change: 5000x3000 is 5:3, and
  // 3840x2400 is 8:5.
  ActiveDisplay large = manager_->ensureDisplay(5000, 3000, 1, 60, true);
  EXPECT_TRUE(large.isVirtual);
  EXPECT_EQ(large.width, 3840);
  EXPECT_EQ(large.height, 2400);
  EXPECT_EQ(observer_->displays().size(), 2u);
  EXPECT_EQ(observer_->screenSize(), (std::pair{5120, 2400}));
}

TEST_F(VirtualDisplayManagerDummyTest, TheMainDisplayReleasesTheVirtualOneAndTeardownRemovesIt) {
  manager_->ensureDisplay(1920, 1080, 1, 60, true);
  // With false as the last argument the main display is returned at its own 1280x720, whatever
  // size was asked for, and the virtual one is removed.
  ActiveDisplay main = manager_->ensureDisplay(1920, 1080, 1, 60, false);
  EXPECT_FALSE(main.isVirtual);
  EXPECT_EQ(main.label, "Linux-Display");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 720);
  EXPECT_EQ(main.bounds, (DisplayBounds{0, 0, 1280, 720}));
  ASSERT_EQ(observer_->displays().size(), 1u);
  EXPECT_EQ(observer_->displays()[0].id, main.displayID);
  EXPECT_EQ(manager_->displays().size(), 1u);
  EXPECT_EQ(observer_->screenSize(), (std::pair{1280, 720}));

  // A release is not final: the same manager can make a display again, here and once more after
  // teardown().
  manager_->ensureDisplay(800, 600, 1, 60, true);
  ASSERT_EQ(observer_->displays().size(), 2u);
  manager_->teardown();
  EXPECT_EQ(observer_->displays().size(), 1u);
  EXPECT_EQ(observer_->screenSize(), (std::pair{1280, 720}));

  // Ending the manager removes its display too.
  manager_->ensureDisplay(800, 600, 1, 60, true);
  manager_.reset();
  EXPECT_EQ(observer_->displays().size(), 1u);
}

// The server has no output to put a second monitor on, so the request for a virtual display is
// answered with the main one, marked as not virtual.
TEST(VirtualDisplayManagerXvfbTest, WithoutSpareOutputsTheMainDisplayIsTheAnswer) {
  struct Case {
    int width, height;
    int expectedWidth, expectedHeight;
  };
  // The size comes from the server's screen and not from the 1280x720 request. 1023x767 loses its
  // odd pixel each way, and 320x240 is reported as 640x480, larger than the screen itself.
  for (Case c : std::initializer_list<Case>{{1920, 1080, 1920, 1080}, {1023, 767, 1022, 766}, {320, 240, 640, 480}}) {
    test::XvfbServer server({c.width, c.height, 24});
    VirtualDisplayManager manager(server.display());
    ActiveDisplay display = manager.ensureDisplay(1280, 720, 2, 60, true);
    Observer observer(server.display());
    EXPECT_FALSE(display.isVirtual);
    EXPECT_EQ(display.label, "Linux-Display");
    EXPECT_EQ(display.displayID, observer.displays().at(0).id);
    EXPECT_EQ(display.width, c.expectedWidth);
    EXPECT_EQ(display.height, c.expectedHeight);
    EXPECT_EQ(display.scale, 1);
  }
}

TEST(VirtualDisplayManagerXvfbTest, AServerThatGoesAwayStillGivesAnAnswer) {
  test::XvfbServer server;
  VirtualDisplayManager manager(server.display());
  // The manager connected while the server ran, so the loss comes between two calls.
  // ensureDisplay() still returns, with displayID 0, and teardown() must cope with the dead
  // connection too.
  server.stop();
  ActiveDisplay display = manager.ensureDisplay(1280, 720, 1, 60, true);
  EXPECT_FALSE(display.isVirtual);
  EXPECT_EQ(display.displayID, 0u);
  manager.teardown();
}

TEST(VirtualDisplayManagerOpenTest, ADisplayThatIsNotThereIsACaptureError) {
  // Unlike a server lost later, one that cannot be reached at the start makes the constructor
  // throw, so no manager exists without a first connection.
  EXPECT_THROW(VirtualDisplayManager(":59995"), DomainError);
}

}  // namespace
}  // namespace varnox
