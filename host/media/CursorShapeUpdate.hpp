#pragma once

#include <cstdint>
#include <optional>

#include "platform/base/Bytes.hpp"
#include "platform/x11/XFixesCursor.hpp"

namespace varnox {

// One cursor image sampled on the host for the viewer.
struct CursorShapeUpdate {
  static constexpr int minSide = 16;
  static constexpr int maxSide = 96;

  std::uint16_t width = 0;
  std::uint16_t height = 0;
  // The hotspot in pixels of this image, counted from its top left corner.
  std::int16_t hotspotX = 0;
  std::int16_t hotspotY = 0;
  // Shapes are sent for a visible pointer only: visibility travels with the
  // position reports.
  bool visible = true;
  // width × height × 4 bytes: rows from the top, red, green, blue, alpha,
  // colour premultiplied by alpha.
  Bytes rgba;

  bool operator==(const CursorShapeUpdate&) const = default;
};

// The server's cursor image as the viewer gets it. An X11 image is already in
// pixels (X11 displays have scale 1), so it keeps its size unless a side lies
// outside minSide ... maxSide; then that side is resampled to the nearest
// bound, and the hotspot moves with the image. Nothing for an image without
// pixels or whose data does not match its size.
std::optional<CursorShapeUpdate> rasterizeCursor(const platform::XCursorImage& image);

// 64-bit FNV-1a over width and height (zero-extended, each folded in whole),
// the hotspot (sign-extended, likewise) and then each byte of the image.
// Whether the shape is visible is not part of it.
std::uint64_t cursorShapeHash(const CursorShapeUpdate& shape);

}  // namespace varnox
