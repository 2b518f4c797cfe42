/*
 * Makes one window through a painter of its own and later repaints that window whole, at the size
 * given to the constructor.
 */
#include "tests/program/ScreenPatch.hpp"

#include "tests/platform/x11/ScreenPainter.hpp"

namespace varnox::test {

ScreenPatch::ScreenPatch(const std::string& display, int x, int y, int width, int height, std::uint32_t rgb)
    : painter_(std::make_unique<ScreenPainter>(display)), width_(width), height_(height) {
  window_ = painter_->window(x, y, width, height, rgb);
}

// Defined here because unique_ptr needs the complete ScreenPainter to delete it, and the header
// only declares that class.
ScreenPatch::~ScreenPatch() = default;

void ScreenPatch::paint(std::uint32_t rgb) { painter_->fill(window_, 0, 0, width_, height_, rgb); }

}  // namespace varnox::test
