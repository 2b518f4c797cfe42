#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/x11/MonitorGeometry.hpp"
#include "platform/x11/X11Connection.hpp"

struct _XGC;

namespace varnox::platform {

class XShmSegment;

// An image in a shared-memory segment that is put on one window, part by
// part, without the pixels crossing the socket: the server copies them
// straight from our memory. The segment is marked for removal as soon as
// both sides hold it, so a crash leaves none behind. Pixels are 32 bits in
// the window's own order (blue, green, red, and a last byte an opaque
// window ignores).
class XShmWindowImage {
 public:
  // Nothing when the server lacks MIT-SHM or refuses the segment (a server
  // on another machine), or the window is not of 24-bit or 32-bit true
  // colour, with the reason in whyNot.
  static std::unique_ptr<XShmWindowImage> create(X11Connection& connection, unsigned long window, int width, int height,
                                                 std::string& whyNot);
  ~XShmWindowImage();
  XShmWindowImage(const XShmWindowImage&) = delete;
  XShmWindowImage& operator=(const XShmWindowImage&) = delete;

  // Puts each area of the image at the same place of the window, then waits
  // until the server has read them all, so that the image may be written
  // again. False when the server refused (the window is gone) or went away.
  bool put(std::span<const ScreenRect> areas);

  std::uint8_t* pixels();
  int stride() const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  XShmWindowImage(X11Connection& connection, unsigned long window, int width, int height,
                  std::unique_ptr<XShmSegment> segment);

  X11Connection& connection_;
  unsigned long window_;
  int width_;
  int height_;
  std::unique_ptr<XShmSegment> segment_;
  _XGC* gc_ = nullptr;
};

// The name of the display a connection was opened on, to open another
// connection to the same server.
std::string displayNameOf(Display* display);

}  // namespace varnox::platform
