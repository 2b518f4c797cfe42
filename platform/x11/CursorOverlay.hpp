#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/MonitorGeometry.hpp"
#include "platform/x11/X11Connection.hpp"

union _XEvent;

namespace varnox::platform {

// The pointer as the screen shows it, to draw into captured images: the
// server leaves it out of them. The image is fetched again only when the
// server reports a new cursor; the position is read on every refresh.
class CursorOverlay {
 public:
  // Nothing when the server lacks XFIXES.
  static std::unique_ptr<CursorOverlay> create(X11Connection& connection, std::string& whyNot);
  ~CursorOverlay();
  CursorOverlay(const CursorOverlay&) = delete;
  CursorOverlay& operator=(const CursorOverlay&) = delete;

  // For the owner's event loop: true when the event announced a new cursor.
  bool handle(const _XEvent& event);
  // Reads the position (and the image when it changed); true when what
  // drawOnto would draw differs from the last refresh.
  bool refresh();
  // Blends the cursor onto a BGRX image that shows the screen from
  // (originX, originY); a cursor outside it draws nothing.
  void drawOnto(std::uint8_t* bgrx, int stride, int width, int height, int originX, int originY) const;
  // Where drawOnto draws, in screen coordinates; nothing without an image.
  std::optional<ScreenRect> bounds() const;

 private:
  CursorOverlay(X11Connection& connection, int eventBase);

  X11Connection& connection_;
  int eventBase_;
  bool imageStale_ = true;
  int x_ = 0, y_ = 0;
  int hotX_ = 0, hotY_ = 0;
  int width_ = 0, height_ = 0;
  std::vector<std::uint32_t> argb_;  // premultiplied, rows top-down
};

}  // namespace varnox::platform
