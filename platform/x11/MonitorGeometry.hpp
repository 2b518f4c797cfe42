#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/X11Connection.hpp"

namespace varnox::platform {

// An area of the X screen in root-window pixels (X11 has no points).
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool intersects(const ScreenRect& other) const {
    return x < other.x + other.width && other.x < x + width && y < other.y + other.height && other.y < y + height;
  }
  bool operator==(const ScreenRect&) const = default;
};

// One RandR monitor. Its display identifier is the atom of its name ("DP-1",
// "screen", or a name given to `xrandr --setmonitor`): stable while the
// server runs, and the same for every client.
struct MonitorInfo {
  std::uint32_t id = 0;
  std::string name;
  ScreenRect bounds;
  bool primary = false;
};

// The active monitors in the server's order; a server without RandR counts
// as one monitor covering the screen, with identifier 0.
std::vector<MonitorInfo> listMonitors(X11Connection& connection);

// The main display: the primary monitor, else the one at the origin, else
// the first one listed.
std::optional<MonitorInfo> mainMonitor(const std::vector<MonitorInfo>& monitors);

std::optional<MonitorInfo> findMonitor(const std::vector<MonitorInfo>& monitors, std::uint32_t id);

}  // namespace varnox::platform
