/*
 * Asks the X server for the pointer's position and the cursor's picture, and repacks the picture
 * as RGBA bytes. Creation first settles that the extension is there; each query then checks that
 * the connection is alive before it makes its request. An answer that cannot be used comes back as
 * nothing.
 */
#include "platform/x11/XFixesCursor.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>

#include "platform/base/UniqueHandle.hpp"

namespace varnox::platform {
namespace {

int freeCursorImage(XFixesCursorImage* image) { return XFree(image); }
using CursorImageHandle = UniqueHandle<XFixesCursorImage, freeCursorImage>;

}  // namespace

bool XCursorImage::isBlank() const {
  // Alpha is the fourth byte of a pixel, so this visits bytes 3, 7, 11 and so on; an empty buffer
  // counts as blank.
  for (std::size_t alpha = 3; alpha < rgba.size(); alpha += 4)
    if (rgba[alpha] != 0) return false;
  return true;
}

std::unique_ptr<XFixesCursor> XFixesCursor::create(X11Connection& connection, std::string& whyNot) {
  // The version goes in as the one wanted and comes back as the one the server grants, which is
  // what the test of major sees.
  int eventBase = 0, errorBase = 0, major = 2, minor = 0;
  if (!XFixesQueryExtension(connection.display(), &eventBase, &errorBase) ||
      !XFixesQueryVersion(connection.display(), &major, &minor) || major < 2) {
    whyNot = "the X server lacks the XFIXES extension";
    return nullptr;
  }
  return std::unique_ptr<XFixesCursor>(new XFixesCursor(connection));
}

std::optional<PointerLocation> XFixesCursor::pointerLocation() {
  if (!alive()) return std::nullopt;
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(connection_.display(), connection_.root(), &root, &child, &rootX, &rootY, &windowX, &windowY,
                     &mask))
    return std::nullopt;
  return PointerLocation{rootX, rootY};
}

std::optional<XCursorImage> XFixesCursor::cursorImage() {
  if (!alive()) return std::nullopt;
  CursorImageHandle image(XFixesGetCursorImage(connection_.display()));
  if (!image || image->pixels == nullptr) return std::nullopt;
  int width = image->width, height = image->height;
  // Checked before the buffer is sized, which keeps it to 256 * 256 * 4 = 262144 bytes at most.
  if (width < 1 || height < 1 || width > XCursorImage::maxSide || height > XCursorImage::maxSide) return std::nullopt;

  XCursorImage result;
  result.width = width;
  result.height = height;
  // Keeps the hotspot inside the picture: with a width of 24, an xhot of 30 becomes 23.
  result.hotspotX = std::min<int>(image->xhot, width - 1);
  result.hotspotY = std::min<int>(image->yhot, height - 1);
  result.serial = image->cursor_serial;
  std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  result.rgba.resize(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    // Each pixel is an unsigned long with ARGB in its low 32 bits; the bits
    // above them are not defined.
    auto argb = static_cast<std::uint32_t>(image->pixels[i] & 0xffffffffUL);
    // For example, 0x80402010 is stored as 40 20 10 80: alpha moves from the top byte to the last.
    result.rgba[i * 4 + 0] = static_cast<std::uint8_t>(argb >> 16);
    result.rgba[i * 4 + 1] = static_cast<std::uint8_t>(argb >> 8);
    result.rgba[i * 4 + 2] = static_cast<std::uint8_t>(argb);
    result.rgba[i * 4 + 3] = static_cast<std::uint8_t>(argb >> 24);
  }
  return result;
}

}  // namespace varnox::platform
