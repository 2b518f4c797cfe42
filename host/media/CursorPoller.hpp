#pragma once

#include <functional>

#include "platform/x11/MonitorGeometry.hpp"

namespace varnox {

struct MacCursorShapeUpdate;

// What the screen capturer needs of the cursor sampling: reports of the
// pointer's position and image over the captured display, for viewers that
// draw the cursor themselves.
class CursorPoller {
 public:
  using OnShape = std::function<void(const MacCursorShapeUpdate&)>;
  // Visible, and the position as fractions 0 to 1 of the display.
  using OnPosition = std::function<void(bool visible, float x, float y)>;

  virtual ~CursorPoller() = default;
  // Starts reporting the pointer over a display with these bounds; replaces
  // a sampling that already runs.
  virtual void start(const platform::ScreenRect& displayBounds, OnShape onShape, OnPosition onPosition) = 0;
  // Ends the reports: none is made once it returns. Idempotent.
  virtual void stop() = 0;
};

}  // namespace varnox
