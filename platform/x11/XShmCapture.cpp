#include "platform/x11/XShmCapture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace varnox::platform {

struct XShmCapture::Segment {
  Display* display = nullptr;
  X11Connection* connection = nullptr;
  XShmSegmentInfo info{};
  XImage* image = nullptr;
  bool attached = false;

  ~Segment() {
    if (attached && connection->alive()) {
      XShmDetach(display, &info);
      XSync(display, False);
    }
    // XShm's own destructor of the image leaves the shared pixels alone.
    if (image != nullptr) XDestroyImage(image);
    if (info.shmaddr != nullptr && info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
    if (info.shmid >= 0) shmctl(info.shmid, IPC_RMID, nullptr);
  }
};

XShmCapture::XShmCapture(X11Connection& connection, int width, int height)
    : connection_(connection), width_(width), height_(height), segment_(std::make_unique<Segment>()) {
  segment_->display = connection.display();
  segment_->connection = &connection;
  segment_->info.shmid = -1;
}

XShmCapture::~XShmCapture() = default;

std::unique_ptr<XShmCapture> XShmCapture::create(X11Connection& connection, int width, int height,
                                                 std::string& whyNot) {
  Display* display = connection.display();
  if (!XShmQueryExtension(display)) {
    whyNot = "the X server has no shared-memory extension (MIT-SHM)";
    return nullptr;
  }
  int screen = connection.screen();
  Visual* visual = DefaultVisual(display, screen);
  int depth = DefaultDepth(display, screen);
  if ((depth != 24 && depth != 32) || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
      visual->blue_mask != 0xff) {
    whyNot = "the X screen is not 24-bit true colour (depth " + std::to_string(depth) + ")";
    return nullptr;
  }
  std::unique_ptr<XShmCapture> capture(new XShmCapture(connection, width, height));
  Segment& segment = *capture->segment_;
  segment.image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment.info,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height));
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
  segment.info.readOnly = False;
  connection.syncAndTakeError();
  XShmAttach(display, &segment.info);
  std::optional<int> error = connection.syncAndTakeError();
  if (error || !connection.alive()) {
    // A server on another machine cannot reach our memory.
    whyNot = "the X server refused the shared image (MIT-SHM)";
    return nullptr;
  }
  segment.attached = true;
  shmctl(segment.info.shmid, IPC_RMID, nullptr);
  segment.info.shmid = -1;
  return capture;
}

bool XShmCapture::grab(int x, int y) {
  if (!connection_.alive()) return false;
  // The request waits for its reply, so a refusal is known at once; it is
  // taken from the connection so that it is not blamed on a later request.
  if (XShmGetImage(segment_->display, connection_.root(), segment_->image, x, y, AllPlanes) != 0)
    return connection_.alive();
  connection_.syncAndTakeError();
  return false;
}

std::uint8_t* XShmCapture::grabArea(int x, int y, int width, int height, std::size_t offset) {
  if (!connection_.alive() || width <= 0 || height <= 0) return nullptr;
  if (offset + static_cast<std::size_t>(width) * height > static_cast<std::size_t>(width_) * height_) return nullptr;
  // The server writes a request's image at the segment offset of the
  // image's data, rows packed to its width: a copy of the image's header
  // describes the part.
  XImage part = *segment_->image;
  part.width = width;
  part.height = height;
  part.bytes_per_line = width * 4;
  part.data = segment_->info.shmaddr + offset * 4;
  if (XShmGetImage(segment_->display, connection_.root(), &part, x, y, AllPlanes) != 0)
    return connection_.alive() ? reinterpret_cast<std::uint8_t*>(part.data) : nullptr;
  connection_.syncAndTakeError();
  return nullptr;
}

std::uint8_t* XShmCapture::pixels() { return reinterpret_cast<std::uint8_t*>(segment_->image->data); }

int XShmCapture::stride() const { return segment_->image->bytes_per_line; }

}  // namespace varnox::platform
