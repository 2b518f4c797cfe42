/*
 * Lists the monitors of the X screen and picks one from such a list. listMonitors asks the server
 * and falls back to a single entry for the whole screen; mainMonitor and findMonitor only search
 * the list they are given and return copies, so they show the state at the time of listing.
 */
#include "platform/x11/MonitorGeometry.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace varnox::platform {

std::vector<MonitorInfo> listMonitors(X11Connection& connection) {
  Display* display = connection.display();
  std::vector<MonitorInfo> monitors;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  // XRRGetMonitors came with RandR 1.5; an older server takes the fallback below.
  bool randr15 = XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
                 (major > 1 || (major == 1 && minor >= 5));
  if (randr15) {
    int count = 0;
    // True asks for active monitors only.
    XRRMonitorInfo* found = XRRGetMonitors(display, connection.root(), True, &count);
    for (int i = 0; i < count; ++i) {
      MonitorInfo monitor;
      monitor.id = static_cast<std::uint32_t>(found[i].name);
      if (char* name = XGetAtomName(display, found[i].name)) {
        monitor.name = name;
        XFree(name);
      }
      monitor.bounds = {found[i].x, found[i].y, found[i].width, found[i].height};
      monitor.primary = found[i].primary != 0;
      monitors.push_back(std::move(monitor));
    }
    if (found != nullptr) XRRFreeMonitors(found);
  }
  // Also reached when RandR reports no monitor at all. Identifier 0 cannot clash with a real one,
  // since no atom has the value 0. With the connection gone the list stays empty.
  if (monitors.empty() && connection.alive()) {
    int screen = connection.screen();
    monitors.push_back({0, "screen", {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)}, true});
  }
  return monitors;
}

std::optional<MonitorInfo> mainMonitor(const std::vector<MonitorInfo>& monitors) {
  auto primary = std::find_if(monitors.begin(), monitors.end(), [](const MonitorInfo& m) { return m.primary; });
  if (primary != monitors.end()) return *primary;
  // No monitor need be at the origin, for instance when two are offset against each other, so the
  // first entry remains as the last choice.
  auto origin = std::find_if(monitors.begin(), monitors.end(),
                             [](const MonitorInfo& m) { return m.bounds.x == 0 && m.bounds.y == 0; });
  if (origin != monitors.end()) return *origin;
  if (monitors.empty()) return std::nullopt;
  return monitors.front();
}

std::optional<MonitorInfo> findMonitor(const std::vector<MonitorInfo>& monitors, std::uint32_t id) {
  auto found = std::find_if(monitors.begin(), monitors.end(), [id](const MonitorInfo& m) { return m.id == id; });
  if (found == monitors.end()) return std::nullopt;
  return *found;
}

}  // namespace varnox::platform
