#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Bytes.hpp"
#include "platform/x11/X11Connection.hpp"

namespace varnox::platform {

// The cursor image the X server shows, in pixels of the root window.
struct XCursorImage {
  // Images are taken only within 1 ... maxSide pixels a side.
  static constexpr int maxSide = 256;

  int width = 0;
  int height = 0;
  int hotspotX = 0;
  int hotspotY = 0;
  // Changes whenever the server shows another cursor.
  unsigned long serial = 0;
  // width × height × 4 bytes: rows from the top, red, green, blue, alpha,
  // colour premultiplied by alpha (as the server keeps it).
  Bytes rgba;

  // Every pixel fully transparent: how applications hide the pointer on X11.
  bool isBlank() const;
};

// Where the pointer is, in root-window pixels of the default screen.
struct PointerLocation {
  int x = 0;
  int y = 0;
};

// The pointer's position and image through the XFIXES extension, on a
// connection it borrows and uses on the connection's own thread.
class XFixesCursor {
 public:
  // Nothing, with the reason in `whyNot`, when the server lacks XFIXES 2.
  static std::unique_ptr<XFixesCursor> create(X11Connection& connection, std::string& whyNot);

  // Nothing while the pointer is on another screen or the server is gone.
  std::optional<PointerLocation> pointerLocation();
  // Nothing when the server gives no image, gives one outside 1 ... maxSide
  // a side, or is gone.
  std::optional<XCursorImage> cursorImage();

  bool alive() const { return connection_.alive(); }

 private:
  explicit XFixesCursor(X11Connection& connection) : connection_(connection) {}

  X11Connection& connection_;
};

}  // namespace varnox::platform
