/*
 * Turns a cursor image read from the X server into the shape the viewer gets, and computes the
 * hash by which a repeated shape is recognised. The image is checked first, then each side is
 * clamped to its range, the hotspot is scaled by the same ratios, and the pixels are resampled in
 * two passes, across and then down. No state is kept between calls, so a result depends on the
 * arguments alone.
 */
#include "host/media/CursorShapeUpdate.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace varnox {
namespace {

// How much of each source pixel falls into each destination pixel along one
// axis when `from` pixels are stretched over `to`: box filtering, which keeps
// thin cursor outlines when shrinking and gives crisp blocks when growing.
struct Coverage {
  int first = 0;
  std::vector<double> weights;
};

// Destination pixel d covers the source span d * step to (d + 1) * step. Shrinking 3 pixels to 2
// gives a step of 1.5: the first cell starts at 0 with weights 2/3 and 1/3, the second starts at 1
// with 1/3 and 2/3.
std::vector<Coverage> coverageTable(int from, int to) {
  std::vector<Coverage> table(static_cast<std::size_t>(to));
  double step = static_cast<double>(from) / to;
  for (int d = 0; d < to; ++d) {
    double begin = d * step, end = (d + 1) * step;
    Coverage& cell = table[static_cast<std::size_t>(d)];
    cell.first = static_cast<int>(std::floor(begin));
    // The cap at from - 1 keeps a rounding error in end from adding a source pixel past the edge,
    // which resample would then read.
    int last = std::min(from - 1, static_cast<int>(std::ceil(end)) - 1);
    for (int s = cell.first; s <= last; ++s) {
      double overlap = std::min(end, s + 1.0) - std::max(begin, static_cast<double>(s));
      // Dividing by step makes the weights of a cell add up to 1, so a flat colour keeps its
      // value.
      cell.weights.push_back(std::max(0.0, overlap) / step);
    }
  }
  return table;
}

Bytes resample(const Bytes& rgba, int width, int height, int toWidth, int toHeight) {
  if (width == toWidth && height == toHeight) return rgba;
  std::vector<Coverage> columns = coverageTable(width, toWidth);
  std::vector<Coverage> rows = coverageTable(height, toHeight);
  // Colour is premultiplied, so channels can be averaged independently.
  std::vector<double> horizontal(static_cast<std::size_t>(toWidth) * static_cast<std::size_t>(height) * 4);
  // The first pass changes the width only and keeps fractions, so rounding to bytes happens once,
  // after the second pass.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < toWidth; ++x) {
      const Coverage& cell = columns[static_cast<std::size_t>(x)];
      for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (std::size_t k = 0; k < cell.weights.size(); ++k)
          sum += cell.weights[k] * rgba[(static_cast<std::size_t>(y) * width + cell.first + k) * 4 + c];
        horizontal[(static_cast<std::size_t>(y) * toWidth + x) * 4 + c] = sum;
      }
    }
  Bytes out(static_cast<std::size_t>(toWidth) * static_cast<std::size_t>(toHeight) * 4);
  for (int y = 0; y < toHeight; ++y) {
    const Coverage& cell = rows[static_cast<std::size_t>(y)];
    for (int x = 0; x < toWidth; ++x)
      for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (std::size_t k = 0; k < cell.weights.size(); ++k)
          sum += cell.weights[k] * horizontal[((cell.first + k) * toWidth + x) * 4 + c];
        out[(static_cast<std::size_t>(y) * toWidth + x) * 4 + c] =
            static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
      }
  }
  return out;
}

// Rounds half away from zero, as lround does, within 0 ... side - 1.
std::int16_t scaledHotspot(int hotspot, int from, int to) {
  // In an image 10 wide stretched to 16, hotspot 5 moves to 8; hotspot 10, just outside, would
  // give 16 and is held at 15.
  long scaled = std::lround(static_cast<double>(hotspot) * to / from);
  return static_cast<std::int16_t>(std::clamp<long>(scaled, 0, to - 1));
}

constexpr std::uint64_t fnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t fnvPrime = 0x100000001b3ULL;

}  // namespace

std::optional<CursorShapeUpdate> rasterizeCursor(const platform::XCursorImage& image) {
  if (image.width < 1 || image.height < 1 || image.width > platform::XCursorImage::maxSide ||
      image.height > platform::XCursorImage::maxSide)
    return std::nullopt;
  // resample indexes the bytes without checking, so data of another length has to be refused here.
  auto expected = static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height) * 4;
  if (image.rgba.size() != expected) return std::nullopt;

  // Each side is clamped on its own, so proportions can change: 32 × 8 becomes 32 × 16.
  int width = std::clamp(image.width, CursorShapeUpdate::minSide, CursorShapeUpdate::maxSide);
  int height = std::clamp(image.height, CursorShapeUpdate::minSide, CursorShapeUpdate::maxSide);
  CursorShapeUpdate shape;
  shape.width = static_cast<std::uint16_t>(width);
  shape.height = static_cast<std::uint16_t>(height);
  shape.hotspotX = scaledHotspot(image.hotspotX, image.width, width);
  shape.hotspotY = scaledHotspot(image.hotspotY, image.height, height);
  shape.visible = true;
  shape.rgba = resample(image.rgba, image.width, image.height, width, height);
  return shape;
}

std::uint64_t cursorShapeHash(const CursorShapeUpdate& shape) {
  std::uint64_t hash = fnvOffsetBasis;
  // The multiplication makes the result depend on the order of the folds, so reordering them
  // changes the hashes.
  auto fold = [&hash](std::uint64_t value) { hash = (hash ^ value) * fnvPrime; };
  fold(shape.width);
  fold(shape.height);
  fold(static_cast<std::uint64_t>(static_cast<std::int64_t>(shape.hotspotX)));
  fold(static_cast<std::uint64_t>(static_cast<std::int64_t>(shape.hotspotY)));
  for (std::uint8_t byte : shape.rgba) fold(byte);
  return hash;
}

}  // namespace varnox
