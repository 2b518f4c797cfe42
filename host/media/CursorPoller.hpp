#pragma once

#include <functional>
#include <string>

#include "host/media/DisplayBounds.hpp"

namespace varnox {

struct CursorShapeUpdate;

// What the screen capturer needs of the cursor sampling: reports of the
// pointer's position and image over the captured display, for viewers that
// draw the cursor themselves. The callbacks are set before the first start
// and run on the poller's own thread.
class CursorPoller {
 public:
  virtual ~CursorPoller() = default;

  // Visible, and the position as fractions 0 to 1 of the display.
  std::function<void(bool visible, float x, float y)> onCursorPos;
  std::function<void(const CursorShapeUpdate&)> onCursorShape;
  // Once, when the poller can no longer read the pointer; it has stopped.
  std::function<void(const std::string&)> onError;

  // The display the positions are fractions of. Any thread.
  virtual void setCapturedDisplayBounds(DisplayBounds bounds) = 0;
  // Starts (or restarts) the reports. Any thread.
  virtual void start() = 0;
  // Ends the reports: none is made once it returns. Idempotent.
  virtual void stop() = 0;
};

}  // namespace varnox
