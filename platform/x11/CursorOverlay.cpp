/*
 * Keeps a copy of the server's cursor image and position and blends it into captured pictures. The
 * owner passes X events to handle, which only notes that the image is out of date; refresh then
 * fetches it and reads the position, and drawOnto and bounds work from that stored state without
 * asking the server. Until a first refresh has brought an image, bounds gives nothing and drawOnto
 * draws nothing.
 */
#include "platform/x11/CursorOverlay.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>

namespace varnox::platform {

CursorOverlay::CursorOverlay(X11Connection& connection, int eventBase)
    : connection_(connection), eventBase_(eventBase) {}

CursorOverlay::~CursorOverlay() = default;

std::unique_ptr<CursorOverlay> CursorOverlay::create(X11Connection& connection, std::string& whyNot) {
  Display* display = connection.display();
  int events = 0, errors = 0, major = 0, minor = 0;
  if (!XFixesQueryExtension(display, &events, &errors) || !XFixesQueryVersion(display, &major, &minor) || major < 2) {
    whyNot = "the X server has no cursor images (XFIXES 2)";
    return nullptr;
  }
  // Without this selection the server sends no cursor events, and handle would never mark the
  // image as stale.
  XFixesSelectCursorInput(display, connection.root(), XFixesDisplayCursorNotifyMask);
  return std::unique_ptr<CursorOverlay>(new CursorOverlay(connection, events));
}

bool CursorOverlay::handle(const XEvent& event) {
  // Extension events have no fixed numbers: the server assigns the base, and XFixesCursorNotify is
  // an offset from it.
  if (event.type != eventBase_ + XFixesCursorNotify) return false;
  imageStale_ = true;
  return true;
}

bool CursorOverlay::refresh() {
  if (!connection_.alive()) return false;
  Display* display = connection_.display();
  bool changed = false;
  if (imageStale_) {
    imageStale_ = false;
    if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
      width_ = image->width;
      height_ = image->height;
      hotX_ = image->xhot;
      hotY_ = image->yhot;
      // Xlib hands 32-bit pixels over in longs.
      argb_.assign(image->pixels, image->pixels + static_cast<std::size_t>(width_) * height_);
      XFree(image);
      changed = true;
    }
  }
  Window root = 0, child = 0;
  int x = 0, y = 0, windowX = 0, windowY = 0;
  unsigned int mask = 0;
  // False means that the pointer is on another X screen; the last position is then kept.
  if (XQueryPointer(display, connection_.root(), &root, &child, &x, &y, &windowX, &windowY, &mask) &&
      (x != x_ || y != y_)) {
    x_ = x;
    y_ = y;
    changed = true;
  }
  return changed;
}

std::optional<ScreenRect> CursorOverlay::bounds() const {
  if (width_ <= 0 || height_ <= 0 || argb_.empty()) return std::nullopt;
  return ScreenRect{x_ - hotX_, y_ - hotY_, width_, height_};
}

void CursorOverlay::drawOnto(std::uint8_t* bgrx, int stride, int width, int height, int originX, int originY) const {
  const int left = x_ - hotX_ - originX;
  const int top = y_ - hotY_ - originY;
  // Starts at the first cursor row inside the picture: with top = -5, row 5 lands on picture row
  // 0. The columns are cut the same way, so nothing is written outside width and height.
  for (int row = std::max(0, -top); row < height_ && top + row < height; ++row) {
    std::uint8_t* line = bgrx + static_cast<std::ptrdiff_t>(top + row) * stride;
    for (int column = std::max(0, -left); column < width_ && left + column < width; ++column) {
      std::uint32_t pixel = argb_[static_cast<std::size_t>(row) * width_ + column];
      unsigned alpha = pixel >> 24;
      if (alpha == 0) continue;
      std::uint8_t* target = line + 4 * (left + column);
      unsigned keep = 255 - alpha;
      // Premultiplied: source plus what shows through (capped, should an
      // image not be premultiplied after all).
      for (int channel = 0; channel < 3; ++channel) {
        unsigned source = (pixel >> (8 * channel)) & 0xff;
        // The + 127 rounds to the nearest value: source 100 at alpha 128 over a target of 200
        // gives 100 + (200 * 127 + 127) / 255 = 200. The fourth byte of the target stays as it
        // was.
        target[channel] = static_cast<std::uint8_t>(std::min(255u, source + (target[channel] * keep + 127) / 255));
      }
    }
  }
}

}  // namespace varnox::platform
