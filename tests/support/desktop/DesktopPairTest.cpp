/*
 * Starts a DesktopPair and checks it from outside: the screen, sound, environment and folders of
 * each desktop, then the route between them, then that nothing is left once the pair is gone. The
 * helpers run their probes inside a desktop's namespace, as its programs do. What has to be
 * checked after the end is copied into vectors beforehand, because the pair lives in an inner
 * scope.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <pulse/simple.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "tests/support/desktop/DesktopPair.hpp"
#include "tests/support/desktop/UdpProbe.hpp"

namespace varnox::test {
namespace {

using namespace std::chrono_literals;
using Side = LanPath::Side;

struct ScreenSize {
  int width = 0;
  int height = 0;
};

// What a program on the desktop sees of its X server, from its namespace:
// the server listens in the machine's namespace, so this also proves that
// clients find it through its socket file.
std::optional<ScreenSize> screenOf(const TestDesktop& desktop) {
  // The result is empty when no connection to the X server can be made, which the test tells apart
  // from a wrong size.
  return desktop.runIn([&]() -> std::optional<ScreenSize> {
    Display* display = XOpenDisplay(desktop.display().c_str());
    if (display == nullptr) return std::nullopt;
    ScreenSize size{DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
    XCloseDisplay(display);
    return size;
  });
}

// Opening a playback stream needs a working connection to the server: pa_simple_new returns null
// when the connection or the stream fails.
bool soundServerAccepts(const TestDesktop& desktop, const std::string& server) {
  return desktop.runIn([&] {
    pa_sample_spec format{PA_SAMPLE_S16LE, 48000, 2};
    int error = 0;
    pa_simple* client =
        pa_simple_new(server.c_str(), "probe", PA_STREAM_PLAYBACK, nullptr, "probe", &format, nullptr, nullptr, &error);
    if (client == nullptr) return false;
    pa_simple_free(client);
    return true;
  });
}

// Drops the newline that echo adds: "/a/b\n" gives "/a/b". Without a newline find() returns npos
// and substr() keeps the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(DesktopPairTest, TwoDesktopsComeUpApartAndLeaveNothingBehind) {
  if (auto reason = DesktopPair::unavailableReason()) GTEST_SKIP() << *reason;
  struct Seen {
    std::string display, sound;
    std::filesystem::path home;
  };
  std::vector<Seen> seen;
  std::vector<std::string> namespaces;
  {
    DesktopPair pair;
    EXPECT_EQ(pair.isolated(), !LanPath::unavailableReason().has_value());
    for (TestDesktop* desktop : {&pair.host(), &pair.viewer()}) {
      SCOPED_TRACE(desktop == &pair.host() ? "host" : "viewer");
      auto screen = screenOf(*desktop);
      // A failed ASSERT leaves the test, so past the loop seen holds both desktops, the host at 0
      // and the viewer at 1.
      ASSERT_TRUE(screen);
      EXPECT_EQ(screen->width, 1920);
      EXPECT_EQ(screen->height, 1080);
      EXPECT_TRUE(soundServerAccepts(*desktop, desktop->soundServer()));

      // A program started there finds this desktop's display, sound and
      // folders, and its download folder as xdg-user-dir finds it.
      CommandResult environment = desktop->run({"env"});
      ASSERT_EQ(environment.exitCode, 0);
      // The ending newline is part of the search, so DISPLAY=:1 is not found in a line that reads
      // DISPLAY=:10.
      for (const auto& variable : desktop->environment())
        EXPECT_NE(environment.output.find(variable + "\n"), std::string::npos) << variable;
      EXPECT_EQ(environment.output.find("WAYLAND_DISPLAY="), std::string::npos);
      CommandResult download =
          desktop->run({"sh", "-c", ". \"$XDG_CONFIG_HOME/user-dirs.dirs\" && echo \"$XDG_DOWNLOAD_DIR\""});
      EXPECT_EQ(firstLine(download.output), desktop->downloadFolder().string());
      for (const auto& folder : {desktop->home(), desktop->configFolder(), desktop->dataFolder(),
                                 desktop->cacheFolder(), desktop->runtimeFolder(), desktop->downloadFolder()})
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
      EXPECT_EQ(std::filesystem::status(desktop->runtimeFolder()).permissions(), std::filesystem::perms::owner_all);
      seen.push_back({desktop->display(), desktop->soundServer(), desktop->home()});
      if (pair.isolated()) namespaces.push_back(desktop->netns());
    }
    EXPECT_NE(seen[0].display, seen[1].display);
    EXPECT_NE(seen[0].sound, seen[1].sound);
    EXPECT_NE(seen[0].home, seen[1].home);

    if (pair.isolated()) {
      // A datagram between the desktops crosses the path, not loopback.
      UdpProbe viewerEnd = UdpProbe::openIn(pair.viewer().netns());
      UdpProbe hostEnd = UdpProbe::openIn(pair.host().netns());
      hostEnd.send(7, UdpProbe::at(pair.address(Side::viewer), viewerEnd.port()));
      auto datagram = viewerEnd.receive(30s);
      ASSERT_TRUE(datagram);
      EXPECT_EQ(datagram->number, 7u);
      // The sender must show the host's address on the path; over loopback it would be 127.0.0.1.
      EXPECT_EQ(datagram->from.addressText(), pair.address(Side::host));
      EXPECT_EQ(pair.address(Side::host), LanPath::address(Side::host));
    } else {
      EXPECT_EQ(pair.address(Side::viewer), "127.0.0.1");
      EXPECT_THROW(pair.path(), std::logic_error);
    }
  }
  // The closing brace above has destroyed the pair, so a display that still opens, or a folder or
  // socket file that still exists, was left behind.
  for (const auto& desktop : seen) {
    Display* display = XOpenDisplay(desktop.display.c_str());
    EXPECT_EQ(display, nullptr) << desktop.display;
    if (display != nullptr) XCloseDisplay(display);
    EXPECT_FALSE(std::filesystem::exists(desktop.home)) << desktop.home;
    // The stored address has the form unix:path; cutting the first five characters leaves the path
    // of the socket file.
    EXPECT_FALSE(std::filesystem::exists(desktop.sound.substr(std::string("unix:").size()))) << desktop.sound;
  }
  // The list is empty when the desktops shared loopback, so nothing is checked then.
  for (const auto& name : namespaces) EXPECT_FALSE(std::filesystem::exists("/run/netns/" + name)) << name;
}

}  // namespace
}  // namespace varnox::test
