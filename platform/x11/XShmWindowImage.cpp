#include "platform/x11/XShmWindowImage.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>

namespace varnox::platform {

struct XShmWindowImage::Segment {
  Display* display = nullptr;
  X11Connection* connection = nullptr;
  XShmSegmentInfo info{};
  XImage* image = nullptr;
  GC gc = nullptr;
  bool attached = false;

  ~Segment() {
    if (connection->alive()) {
      if (gc != nullptr) XFreeGC(display, gc);
      if (attached) XShmDetach(display, &info);
      XSync(display, False);
    }
    // XShm's own destructor of the image leaves the shared pixels alone.
    if (image != nullptr) XDestroyImage(image);
    if (info.shmaddr != nullptr && info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
    if (info.shmid >= 0) shmctl(info.shmid, IPC_RMID, nullptr);
  }
};

XShmWindowImage::XShmWindowImage(X11Connection& connection, unsigned long window, int width, int height)
    : connection_(connection), window_(window), width_(width), height_(height), segment_(std::make_unique<Segment>()) {
  segment_->display = connection.display();
  segment_->connection = &connection;
  segment_->info.shmid = -1;
}

XShmWindowImage::~XShmWindowImage() = default;

std::unique_ptr<XShmWindowImage> XShmWindowImage::create(X11Connection& connection, unsigned long window, int width,
                                                         int height, std::string& whyNot) {
  Display* display = connection.display();
  if (width <= 0 || height <= 0) {
    whyNot = "an image needs at least one pixel";
    return nullptr;
  }
  if (!XShmQueryExtension(display)) {
    whyNot = "the X server has no shared-memory extension (MIT-SHM)";
    return nullptr;
  }
  connection.syncAndTakeError();
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || connection.syncAndTakeError()) {
    whyNot = "the window to draw in does not exist";
    return nullptr;
  }
  Visual* visual = attributes.visual;
  if ((attributes.depth != 24 && attributes.depth != 32) || visual->red_mask != 0xff0000 ||
      visual->green_mask != 0xff00 || visual->blue_mask != 0xff) {
    whyNot = "the window is not 24-bit true colour (depth " + std::to_string(attributes.depth) + ")";
    return nullptr;
  }
  std::unique_ptr<XShmWindowImage> output(new XShmWindowImage(connection, window, width, height));
  Segment& segment = *output->segment_;
  segment.image = XShmCreateImage(display, visual, static_cast<unsigned>(attributes.depth), ZPixmap, nullptr,
                                  &segment.info, static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (segment.image == nullptr || segment.image->bits_per_pixel != 32 || segment.image->byte_order != LSBFirst) {
    whyNot = "the X server offers no 32-bit shared image";
    return nullptr;
  }
  segment.info.shmid =
      shmget(IPC_PRIVATE, static_cast<std::size_t>(segment.image->bytes_per_line) * height, IPC_CREAT | 0600);
  if (segment.info.shmid < 0) {
    whyNot = "no shared memory for a " + std::to_string(width) + "x" + std::to_string(height) + " image";
    return nullptr;
  }
  segment.info.shmaddr = static_cast<char*>(shmat(segment.info.shmid, nullptr, 0));
  if (segment.info.shmaddr == reinterpret_cast<char*>(-1)) {
    whyNot = "cannot map the shared image";
    return nullptr;
  }
  segment.image->data = segment.info.shmaddr;
  // The server only reads what we put.
  segment.info.readOnly = True;
  XShmAttach(display, &segment.info);
  std::optional<int> error = connection.syncAndTakeError();
  if (error || !connection.alive()) {
    whyNot = "the X server refused the shared image (MIT-SHM)";
    return nullptr;
  }
  segment.attached = true;
  shmctl(segment.info.shmid, IPC_RMID, nullptr);
  segment.info.shmid = -1;
  XGCValues values{};
  values.graphics_exposures = False;
  segment.gc = XCreateGC(display, window, GCGraphicsExposures, &values);
  if (connection.syncAndTakeError() || !connection.alive()) {
    segment.gc = nullptr;
    whyNot = "cannot draw in the window";
    return nullptr;
  }
  return output;
}

bool XShmWindowImage::put(std::span<const ScreenRect> areas) {
  if (!connection_.alive()) return false;
  Display* display = segment_->display;
  for (const ScreenRect& area : areas) {
    int left = std::max(area.x, 0);
    int top = std::max(area.y, 0);
    int right = std::min(area.x + area.width, width_);
    int bottom = std::min(area.y + area.height, height_);
    if (right <= left || bottom <= top) continue;
    XShmPutImage(display, window_, segment_->gc, segment_->image, left, top, left, top,
                 static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top), False);
  }
  // The round trip also tells whether the window was still there.
  return !connection_.syncAndTakeError() && connection_.alive();
}

std::uint8_t* XShmWindowImage::pixels() { return reinterpret_cast<std::uint8_t*>(segment_->image->data); }

int XShmWindowImage::stride() const { return segment_->image->bytes_per_line; }

std::string displayNameOf(Display* display) {
  const char* name = display != nullptr ? XDisplayString(display) : nullptr;
  return name != nullptr ? name : "";
}

}  // namespace varnox::platform
