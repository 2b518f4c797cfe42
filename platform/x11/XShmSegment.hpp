#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <memory>
#include <string>

#include "platform/x11/X11Connection.hpp"

namespace varnox::platform {

// An image whose pixels lie in a shared-memory segment the X server has
// attached, so that they cross no socket. The segment is marked for removal
// as soon as both sides hold it, so a crash leaves none behind. This header
// brings Xlib in: it is for this folder's .cpp files, never for a header.
class XShmSegment {
 public:
  enum class ServerAccess { ReadOnly, ReadWrite };

  // An image of the visual and depth given with 32-bit pixels in the
  // segment, rows of image()->bytes_per_line bytes. Nothing when the server
  // refuses it, with the reason in whyNot. An error still pending on the
  // connection is taken for a refusal: take it first.
  static std::unique_ptr<XShmSegment> create(X11Connection& connection, Visual* visual, int depth, int width,
                                             int height, ServerAccess access, std::string& whyNot);
  ~XShmSegment();
  XShmSegment(const XShmSegment&) = delete;
  XShmSegment& operator=(const XShmSegment&) = delete;

  XImage* image() const { return image_; }
  // The start of the segment.
  char* memory() const { return info_.shmaddr; }

 private:
  explicit XShmSegment(X11Connection& connection);

  X11Connection& connection_;
  // The image points at this record, so the segment never moves.
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
};

}  // namespace varnox::platform
