/*
 * Adds a second monitor to a virtual X server and checks that listing, lookup by identifier and
 * the choice of the main monitor agree with it.
 */
#include <gtest/gtest.h>

#include "platform/x11/MonitorGeometry.hpp"
#include "tests/platform/x11/ScreenPainter.hpp"
#include "tests/support/x11/XvfbServer.hpp"

namespace varnox::platform {
namespace {

TEST(MonitorGeometryTest, MonitorsAreListedByTheirNameAtomAndTheOneAtTheOriginIsMain) {
  test::XvfbServer server;
  test::ScreenPainter painter(server.display());
  unsigned long side = painter.addMonitor("VarnoxSide", 1280, 200, 640, 480);

  std::string whyNot;
  auto connection = X11Connection::open(server.display(), whyNot);
  ASSERT_TRUE(connection) << whyNot;
  std::vector<MonitorInfo> monitors = listMonitors(*connection);
  ASSERT_EQ(monitors.size(), 2u);

  // The identifier is the atom of the monitor's name. Xlib keeps atoms in an unsigned long, but
  // they are 32 bits in the protocol, so the cast loses nothing.
  std::optional<MonitorInfo> found = findMonitor(monitors, static_cast<std::uint32_t>(side));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "VarnoxSide");
  EXPECT_EQ(found->bounds, (ScreenRect{1280, 200, 640, 480}));

  // Neither is primary: the one at the origin is the main display.
  std::optional<MonitorInfo> main = mainMonitor(monitors);
  ASSERT_TRUE(main);
  EXPECT_EQ(main->name, "screen");
  EXPECT_EQ(main->bounds, (ScreenRect{0, 0, 1920, 1080}));
  EXPECT_FALSE(findMonitor(monitors, 12345));

  painter.removeMonitor(side);
  // The painter syncs before it returns, so a fresh listing must already miss the monitor.
  EXPECT_EQ(listMonitors(*connection).size(), 1u);
}

}  // namespace
}  // namespace varnox::platform
