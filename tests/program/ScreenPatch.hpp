#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace varnox::test {

class ScreenPainter;

// A part of an X screen in one colour, above every window there, for a
// viewer to look for. Apart from the Qt code of the drivers, whose headers
// Xlib's macros would break.
class ScreenPatch {
 public:
  ScreenPatch(const std::string& display, int x, int y, int width, int height, std::uint32_t rgb);
  ~ScreenPatch();
  ScreenPatch(const ScreenPatch&) = delete;
  ScreenPatch& operator=(const ScreenPatch&) = delete;

  // Returns once the server drew it.
  void paint(std::uint32_t rgb);

 private:
  std::unique_ptr<ScreenPainter> painter_;
  unsigned long window_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace varnox::test
