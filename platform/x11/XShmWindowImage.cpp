/*
 * Draws an image kept in shared memory into one X window. create checks the extension, the window
 * and its pixel layout, then makes the segment and a graphics context. Callers write through
 * pixels, stepping rows by stride, and pass the changed areas to put. Xlib reports request errors
 * late, so a sync follows the steps whose refusal matters.
 */
#include "platform/x11/XShmWindowImage.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <algorithm>

#include "platform/x11/XShmSegment.hpp"

namespace varnox::platform {

XShmWindowImage::XShmWindowImage(X11Connection& connection, unsigned long window, int width, int height,
                                 std::unique_ptr<XShmSegment> segment)
    : connection_(connection), window_(window), width_(width), height_(height), segment_(std::move(segment)) {}

// The segment, destroyed after, detaches and waits for the server.
XShmWindowImage::~XShmWindowImage() {
  // gc_ is still null when create gives up after building the object.
  if (gc_ != nullptr && connection_.alive()) XFreeGC(connection_.display(), gc_);
}

std::unique_ptr<XShmWindowImage> XShmWindowImage::create(X11Connection& connection, unsigned long window, int width,
                                                         int height, std::string& whyNot) {
  Display* display = connection.display();
  if (width <= 0 || height <= 0) {
    whyNot = "an image needs at least one pixel";
    return nullptr;
  }
  if (!XShmQueryExtension(display)) {
    whyNot = "the X server has no shared-memory extension (MIT-SHM)";
    return nullptr;
  }
  // Clears an error left by earlier requests, which the checks below would take for their own.
  connection.syncAndTakeError();
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || connection.syncAndTakeError()) {
    whyNot = "the window to draw in does not exist";
    return nullptr;
  }
  Visual* visual = attributes.visual;
  // These masks fix the layout callers write: the 32-bit value 0x112233 is red 0x11, green 0x22
  // and blue 0x33.
  if ((attributes.depth != 24 && attributes.depth != 32) || visual->red_mask != 0xff0000 ||
      visual->green_mask != 0xff00 || visual->blue_mask != 0xff) {
    whyNot = "the window is not 24-bit true colour (depth " + std::to_string(attributes.depth) + ")";
    return nullptr;
  }
  // The server only reads what we put.
  std::unique_ptr<XShmSegment> segment = XShmSegment::create(connection, visual, attributes.depth, width, height,
                                                             XShmSegment::ServerAccess::ReadOnly, whyNot);
  if (segment == nullptr) return nullptr;
  std::unique_ptr<XShmWindowImage> output(new XShmWindowImage(connection, window, width, height, std::move(segment)));
  XGCValues values{};
  // Otherwise copy requests with this context can bring exposure events that nothing here reads.
  values.graphics_exposures = False;
  GC gc = XCreateGC(display, window, GCGraphicsExposures, &values);
  // XCreateGC returns without waiting, so a window destroyed meanwhile shows up at this sync.
  if (connection.syncAndTakeError() || !connection.alive()) {
    whyNot = "cannot draw in the window";
    return nullptr;
  }
  output->gc_ = gc;
  return output;
}

bool XShmWindowImage::put(std::span<const ScreenRect> areas) {
  if (!connection_.alive()) return false;
  Display* display = connection_.display();
  for (const ScreenRect& area : areas) {
    // Clips to the image: x -10 and width 30 in an image 100 wide give left 0 and right 20. An
    // area wholly outside ends with right <= left and is skipped.
    int left = std::max(area.x, 0);
    int top = std::max(area.y, 0);
    int right = std::min(area.x + area.width, width_);
    int bottom = std::min(area.y + area.height, height_);
    if (right <= left || bottom <= top) continue;
    // False asks for no completion event, as the sync after the loop does the waiting.
    XShmPutImage(display, window_, gc_, segment_->image(), left, top, left, top, static_cast<unsigned>(right - left),
                 static_cast<unsigned>(bottom - top), False);
  }
  // The round trip also tells whether the window was still there.
  return !connection_.syncAndTakeError() && connection_.alive();
}

std::uint8_t* XShmWindowImage::pixels() { return reinterpret_cast<std::uint8_t*>(segment_->image()->data); }

int XShmWindowImage::stride() const { return segment_->image()->bytes_per_line; }

// Returns a copy, since Xlib owns the text; a null display gives an empty string.
std::string displayNameOf(Display* display) {
  const char* name = display != nullptr ? XDisplayString(display) : nullptr;
  return name != nullptr ? name : "";
}

}  // namespace varnox::platform
