// Cursor images as an X server may report them, turned into the shapes sent
// to the viewer: the first four bytes give width, height and hotspot, the
// rest the pixels (repeated to the size, or cut short to test the check).
#include <cstdlib>

#include "host/media/CursorShapeUpdate.hpp"

namespace {

using namespace varnox;

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  platform::XCursorImage image;
  image.width = data[0] + 1;
  image.height = data[1] + 1;
  image.hotspotX = data[2] % image.width;
  image.hotspotY = data[3] % image.height;
  const bool shortData = (data[4] & 1) != 0;
  std::size_t length = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
  if (shortData) length -= 1;
  ByteView pixels(data + 5, size - 5);
  for (std::size_t i = 0; i < length; ++i) image.rgba.push_back(pixels.empty() ? 0 : pixels[i % pixels.size()]);

  std::optional<CursorShapeUpdate> shape = rasterizeCursor(image);
  if (shortData) {
    require(!shape);
    return 0;
  }
  require(shape.has_value());
  require(shape->width >= CursorShapeUpdate::minSide && shape->width <= CursorShapeUpdate::maxSide);
  require(shape->height >= CursorShapeUpdate::minSide && shape->height <= CursorShapeUpdate::maxSide);
  require(shape->rgba.size() == static_cast<std::size_t>(shape->width) * shape->height * 4);
  require(shape->hotspotX >= 0 && shape->hotspotX < shape->width);
  require(shape->hotspotY >= 0 && shape->hotspotY < shape->height);
  cursorShapeHash(*shape);
  return 0;
}
