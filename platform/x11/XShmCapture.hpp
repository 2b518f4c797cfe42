#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/x11/X11Connection.hpp"

namespace varnox::platform {

class XShmSegment;

// An image in a shared-memory segment that the X server fills with part of
// the root window in one request, without the pixels crossing the socket.
// The segment is marked for removal as soon as both sides hold it, so a
// crash leaves none behind. Pixels are 32-bit blue, green, red, unused.
class XShmCapture {
 public:
  // Nothing when the server lacks MIT-SHM, refuses the segment or has no
  // 24-bit true-colour screen, with the reason in whyNot.
  static std::unique_ptr<XShmCapture> create(X11Connection& connection, int width, int height, std::string& whyNot);
  ~XShmCapture();
  XShmCapture(const XShmCapture&) = delete;
  XShmCapture& operator=(const XShmCapture&) = delete;

  // Copies the root window's area at (x, y) of the image's size into the
  // image; false when the server refused it or has gone away.
  bool grab(int x, int y);
  // Copies the root window's area (x, y, width, height) into the segment
  // from pixel `offset` on, its rows packed (stride width * 4), and returns
  // where it lies; nothing when the server refused it or has gone away.
  // The parts of one capture go one after the other, at most the image's
  // size in all.
  std::uint8_t* grabArea(int x, int y, int width, int height, std::size_t offset);

  std::uint8_t* pixels();
  int stride() const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  XShmCapture(X11Connection& connection, int width, int height, std::unique_ptr<XShmSegment> segment);

  X11Connection& connection_;
  int width_;
  int height_;
  std::unique_ptr<XShmSegment> segment_;
};

}  // namespace varnox::platform
