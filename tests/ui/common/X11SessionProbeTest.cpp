/*
 * Runs X11SessionProbe against an Xvfb server of the test's own and compares its two capability
 * flags. Both are expected on a live X11 session, and neither when the environment names Wayland
 * or the display cannot be reached.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/x11/XvfbServer.hpp"
#include "ui/common/X11SessionProbe.hpp"

namespace varnox::ui {
namespace {

class X11SessionProbeTest : public ::testing::Test {
 protected:
  // Clearing both variables keeps the developer's own session out of the result, and also the
  // XDG_SESSION_TYPE that the Wayland test leaves set.
  void SetUp() override {
    if (auto reason = test::XvfbServer::unavailableReason()) GTEST_SKIP() << *reason;
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
  }
};

TEST_F(X11SessionProbeTest, AnX11SessionWithSharedMemoryAndXtestAllowsBoth) {
  test::XvfbServer xvfb;
  X11SessionProbe probe(xvfb.display());
  EXPECT_EQ(probe.probe(), (HostCapabilityReport{true, true}));
  EXPECT_EQ(probe.probe(), (HostCapabilityReport{true, true})) << "the same connection serves the next probe";
}

TEST_F(X11SessionProbeTest, AWaylandSessionAllowsNeitherEvenWithAnXServer) {
  test::XvfbServer xvfb;
  X11SessionProbe probe(xvfb.display());
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_EQ(probe.probe(), HostCapabilityReport{});
  // Removed so that the next probe rests on XDG_SESSION_TYPE alone.
  unsetenv("WAYLAND_DISPLAY");
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  EXPECT_EQ(probe.probe(), HostCapabilityReport{});
}

TEST_F(X11SessionProbeTest, ADisplayThatGoesAwayOrIsMissingAllowsNothing) {
  auto xvfb = std::make_unique<test::XvfbServer>();
  std::string display = xvfb->display();
  X11SessionProbe probe(display);
  ASSERT_EQ(probe.probe(), (HostCapabilityReport{true, true}));
  xvfb->stop();
  EXPECT_EQ(probe.probe(), HostCapabilityReport{});
  // Asking again after the loss must give the same empty answer.
  EXPECT_EQ(probe.probe(), HostCapabilityReport{});

  X11SessionProbe nowhere(":9999");
  EXPECT_EQ(nowhere.probe(), HostCapabilityReport{});
}

}  // namespace
}  // namespace varnox::ui
