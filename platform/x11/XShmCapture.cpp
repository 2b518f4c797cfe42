#include "platform/x11/XShmCapture.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include "platform/x11/XShmSegment.hpp"

namespace varnox::platform {

XShmCapture::XShmCapture(X11Connection& connection, int width, int height, std::unique_ptr<XShmSegment> segment)
    : connection_(connection), width_(width), height_(height), segment_(std::move(segment)) {}

XShmCapture::~XShmCapture() = default;

std::unique_ptr<XShmCapture> XShmCapture::create(X11Connection& connection, int width, int height,
                                                 std::string& whyNot) {
  Display* display = connection.display();
  if (!XShmQueryExtension(display)) {
    whyNot = "the X server has no shared-memory extension (MIT-SHM)";
    return nullptr;
  }
  int screen = connection.screen();
  Visual* visual = DefaultVisual(display, screen);
  int depth = DefaultDepth(display, screen);
  if ((depth != 24 && depth != 32) || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
      visual->blue_mask != 0xff) {
    whyNot = "the X screen is not 24-bit true colour (depth " + std::to_string(depth) + ")";
    return nullptr;
  }
  // The server writes each grab into the segment.
  connection.syncAndTakeError();
  std::unique_ptr<XShmSegment> segment =
      XShmSegment::create(connection, visual, depth, width, height, XShmSegment::ServerAccess::ReadWrite, whyNot);
  if (segment == nullptr) return nullptr;
  return std::unique_ptr<XShmCapture>(new XShmCapture(connection, width, height, std::move(segment)));
}

bool XShmCapture::grab(int x, int y) {
  if (!connection_.alive()) return false;
  // The request waits for its reply, so a refusal is known at once; it is
  // taken from the connection so that it is not blamed on a later request.
  if (XShmGetImage(connection_.display(), connection_.root(), segment_->image(), x, y, AllPlanes) != 0)
    return connection_.alive();
  connection_.syncAndTakeError();
  return false;
}

std::uint8_t* XShmCapture::grabArea(int x, int y, int width, int height, std::size_t offset) {
  if (!connection_.alive() || width <= 0 || height <= 0) return nullptr;
  if (offset + static_cast<std::size_t>(width) * height > static_cast<std::size_t>(width_) * height_) return nullptr;
  // The server writes a request's image at the segment offset of the
  // image's data, rows packed to its width: a copy of the image's header
  // describes the part.
  XImage part = *segment_->image();
  part.width = width;
  part.height = height;
  part.bytes_per_line = width * 4;
  part.data = segment_->memory() + offset * 4;
  if (XShmGetImage(connection_.display(), connection_.root(), &part, x, y, AllPlanes) != 0)
    return connection_.alive() ? reinterpret_cast<std::uint8_t*>(part.data) : nullptr;
  connection_.syncAndTakeError();
  return nullptr;
}

std::uint8_t* XShmCapture::pixels() { return reinterpret_cast<std::uint8_t*>(segment_->image()->data); }

int XShmCapture::stride() const { return segment_->image()->bytes_per_line; }

}  // namespace varnox::platform
