#include "host/media/VirtualDisplayManager.hpp"

#include <X11/Xlib.h>

#include <algorithm>

#include "platform/base/Error.hpp"

namespace varnox {
namespace {

DisplayBounds boundsOf(const platform::ScreenRect& rect) {
  return {static_cast<double>(rect.x), static_cast<double>(rect.y), static_cast<double>(rect.width),
          static_cast<double>(rect.height)};
}

}  // namespace

VirtualDisplayManager::VirtualDisplayManager(const std::string& displayName) {
  std::string whyNot;
  thread_ = platform::X11Thread::start(displayName, whyNot);
  if (!thread_) throw DomainError("VarnoxMacHost", 1, "Linux capture error: " + whyNot);
  thread_->sync([](platform::X11Connection& connection) { platform::hasRandr(connection); });
}

VirtualDisplayManager::~VirtualDisplayManager() { teardown(); }

VirtualDisplayManager::ActiveDisplay VirtualDisplayManager::ensureDisplay(int targetWidth, int targetHeight,
                                                                          double /*scale*/, int maxFps,
                                                                          bool useVirtualDisplay) {
  return thread_->sync([&](platform::X11Connection& connection) {
    return ensureOnThread(connection, targetWidth, targetHeight, maxFps, useVirtualDisplay);
  });
}

// X11 outputs have no HiDPI mode: every display made here has scale 1
// whatever the viewer's scale, so the size alone decides whether the current
// one still fits.
VirtualDisplayManager::ActiveDisplay VirtualDisplayManager::ensureOnThread(platform::X11Connection& connection,
                                                                           int targetWidth, int targetHeight,
                                                                           int maxFps, bool useVirtualDisplay) {
  int fps = std::clamp(maxFps, 60, 120);
  int width = std::clamp(targetWidth & ~1, 640, 3840);
  int height = std::clamp(targetHeight & ~1, 480, 2400);

  if (useVirtualDisplay) {
    if (currentDisplay_ && currentDisplay_->isVirtual && currentDisplay_->width == width &&
        currentDisplay_->height == height)
      return *currentDisplay_;
    // The new display exists before the old one goes, so that the screen
    // always has a display to show. A server with room for one virtual
    // display only gets the old one out of the way first.
    std::string whyNot;
    std::unique_ptr<platform::RandrVirtualOutput> made =
        platform::RandrVirtualOutput::create(connection, width, height, fps, whyNot);
    if (!made && virtualDisplayObj_) {
      virtualDisplayObj_.reset();
      made = platform::RandrVirtualOutput::create(connection, width, height, fps, whyNot);
    }
    if (made) {
      const bool replacing = virtualDisplayObj_ != nullptr;
      virtualDisplayObj_ = std::move(made);
      // Outputs lie side by side: the new one moves into the old one's place.
      if (replacing) virtualDisplayObj_->closeGap();
      const platform::MonitorInfo& shown = virtualDisplayObj_->display();
      currentDisplay_ = ActiveDisplay{shown.id, width, height, 1, true, virtualLabel, boundsOf(shown.bounds)};
      return *currentDisplay_;
    }
  }
  virtualDisplayObj_.reset();
  currentDisplay_ = mainDisplay(connection);
  return *currentDisplay_;
}

void VirtualDisplayManager::teardown() {
  thread_->sync([this](platform::X11Connection&) {
    virtualDisplayObj_.reset();
    currentDisplay_.reset();
  });
}

std::vector<platform::MonitorInfo> VirtualDisplayManager::displays() {
  std::vector<platform::MonitorInfo> monitors = thread_->sync([](platform::X11Connection& connection) {
    if (!connection.alive()) return std::vector<platform::MonitorInfo>{};
    return platform::listMonitors(connection);
  });
  if (std::optional<platform::MonitorInfo> main = platform::mainMonitor(monitors))
    std::stable_partition(monitors.begin(), monitors.end(),
                          [&main](const platform::MonitorInfo& monitor) { return monitor.id == main->id; });
  return monitors;
}

VirtualDisplayManager::ActiveDisplay VirtualDisplayManager::mainDisplay(platform::X11Connection& connection) {
  ActiveDisplay display;
  display.label = mainLabel;
  display.scale = 1;
  int pixelWidth = 0, pixelHeight = 0;
  if (std::optional<platform::MonitorInfo> main = platform::mainMonitor(platform::listMonitors(connection))) {
    display.displayID = main->id;
    pixelWidth = main->bounds.width;
    pixelHeight = main->bounds.height;
    display.bounds = boundsOf(main->bounds);
  } else {
    // Xlib keeps the screen's size of the last configuration it saw.
    Display* x = connection.display();
    pixelWidth = DisplayWidth(x, connection.screen());
    pixelHeight = DisplayHeight(x, connection.screen());
    display.bounds = {0, 0, static_cast<double>(pixelWidth), static_cast<double>(pixelHeight)};
  }
  display.width = std::max(pixelWidth & ~1, 640);
  display.height = std::max(pixelHeight & ~1, 480);
  return display;
}

}  // namespace varnox
