#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/x11/MonitorGeometry.hpp"
#include "platform/x11/X11Connection.hpp"

union _XEvent;

namespace varnox::platform {

// What the X server reports as drawn on the screen since it was last
// asked. A screen on which nothing changes sends nothing.
class DamageWatch {
 public:
  // Nothing when the server lacks the DAMAGE or XFIXES extension.
  static std::unique_ptr<DamageWatch> create(X11Connection& connection, std::string& whyNot);
  ~DamageWatch();
  DamageWatch(const DamageWatch&) = delete;
  DamageWatch& operator=(const DamageWatch&) = delete;

  // For the owner's event loop: true when the event was a damage report.
  bool handle(const _XEvent& event);
  // Whether anything drawn since the last call touches `area`, with the
  // rectangles drawn there (screen coordinates, cut to the area) appended
  // to `parts`. Takes the damage off the server, so the next drawing is
  // reported again.
  bool takeDamage(const ScreenRect& area, std::vector<ScreenRect>& parts);

 private:
  DamageWatch(X11Connection& connection, unsigned long damage, int eventBase);

  X11Connection& connection_;
  unsigned long damage_;
  int eventBase_;
  bool reported_ = false;
};

}  // namespace varnox::platform
