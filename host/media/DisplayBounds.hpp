#pragma once

namespace varnox {

// A rectangle in root-window pixels: on X11 these are also the points the
// rest of the system speaks of (every display has scale 1).
struct DisplayBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const DisplayBounds&) const = default;
};

}  // namespace varnox
