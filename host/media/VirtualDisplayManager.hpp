#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/media/DisplayBounds.hpp"
#include "platform/x11/MonitorGeometry.hpp"
#include "platform/x11/RandrOutputs.hpp"
#include "platform/x11/X11Thread.hpp"

namespace varnox {

// Chooses the display a host session captures: a virtual display of exactly
// the viewer's size when the session wants one and the X server can make it,
// otherwise the main display. One per session; any thread: calls are
// serialised on the manager's own X connection and thread.
class VirtualDisplayManager {
 public:
  struct ActiveDisplay {
    // The display's identifier, its RandR monitor's (platform::MonitorInfo),
    // which the capturer and the display list use too.
    std::uint32_t displayID = 0;
    int width = 0;
    int height = 0;
    // Pixels per point: always 1 on X11.
    double scale = 1;
    bool isVirtual = false;
    std::string label;
    // Where it lies on the X screen, which pointer positions map into.
    DisplayBounds bounds;

    bool operator==(const ActiveDisplay&) const = default;
  };

  static constexpr const char* virtualLabel = "Linux-Virtual";
  static constexpr const char* mainLabel = "Linux-Display";

  // Throws DomainError ("VarnoxMacHost", 1, "Linux capture error: <cause>")
  // when the display cannot be opened.
  explicit VirtualDisplayManager(const std::string& displayName = {});
  // Removes the virtual display, as teardown does.
  ~VirtualDisplayManager();
  VirtualDisplayManager(const VirtualDisplayManager&) = delete;
  VirtualDisplayManager& operator=(const VirtualDisplayManager&) = delete;

  // Never fails: the main display is the last resort.
  ActiveDisplay ensureDisplay(int targetWidth, int targetHeight, double scale, int maxFps, bool useVirtualDisplay);
  // Removes the virtual display and forgets the last answer.
  void teardown();
  // The desktop's displays (a virtual one too): the main display first,
  // then the others in the server's order; empty once the server is gone.
  std::vector<platform::MonitorInfo> displays();

 private:
  ActiveDisplay ensureOnThread(platform::X11Connection& connection, int targetWidth, int targetHeight, int maxFps,
                               bool useVirtualDisplay);
  static ActiveDisplay mainDisplay(platform::X11Connection& connection);

  std::unique_ptr<platform::X11Thread> thread_;
  // The thread's.
  std::unique_ptr<platform::RandrVirtualOutput> virtualDisplayObj_;
  std::optional<ActiveDisplay> currentDisplay_;
};

}  // namespace varnox
