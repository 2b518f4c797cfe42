/*
 * Builds an X image whose pixels lie in System V shared memory that both this process and the
 * server have attached. The image header comes first because the segment's size is taken from it,
 * then the mapping, then the server's attach. The destructor releases what was reached, so
 * create() can simply return at a failed step.
 */
#include "platform/x11/XShmSegment.hpp"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace varnox::platform {

// Zero is a valid segment id, so -1 stands for having none to remove.
XShmSegment::XShmSegment(X11Connection& connection) : connection_(connection) { info_.shmid = -1; }

XShmSegment::~XShmSegment() {
  if (attached_ && connection_.alive()) {
    Display* display = connection_.display();
    XShmDetach(display, &info_);
    XSync(display, False);
  }
  // XShm's own destructor of the image leaves the shared pixels alone.
  if (image_ != nullptr) XDestroyImage(image_);
  if (info_.shmaddr != nullptr && info_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info_.shmaddr);
  if (info_.shmid >= 0) shmctl(info_.shmid, IPC_RMID, nullptr);
}

std::unique_ptr<XShmSegment> XShmSegment::create(X11Connection& connection, Visual* visual, int depth, int width,
                                                 int height, ServerAccess access, std::string& whyNot) {
  Display* display = connection.display();
  std::unique_ptr<XShmSegment> segment(new XShmSegment(connection));
  segment->image_ = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment->info_,
                                    static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (segment->image_ == nullptr || segment->image_->bits_per_pixel != 32 || segment->image_->byte_order != LSBFirst) {
    whyNot = "the X server offers no 32-bit shared image";
    return nullptr;
  }
  // Sized by the header's own row length: at 1920x1080 with rows of 7680 bytes, 8294400 bytes.
  segment->info_.shmid =
      shmget(IPC_PRIVATE, static_cast<std::size_t>(segment->image_->bytes_per_line) * height, IPC_CREAT | 0600);
  if (segment->info_.shmid < 0) {
    whyNot = "no shared memory for a " + std::to_string(width) + "x" + std::to_string(height) + " image";
    return nullptr;
  }
  segment->info_.shmaddr = static_cast<char*>(shmat(segment->info_.shmid, nullptr, 0));
  if (segment->info_.shmaddr == reinterpret_cast<char*>(-1)) {
    whyNot = "cannot map the shared image";
    return nullptr;
  }
  segment->image_->data = segment->info_.shmaddr;
  segment->info_.readOnly = access == ServerAccess::ReadOnly ? True : False;
  XShmAttach(display, &segment->info_);
  // The attach request has no reply, so a refusal shows only after a sync. An error left over from
  // an earlier request would be taken for a refusal here, so callers should collect theirs first.
  std::optional<int> error = connection.syncAndTakeError();
  if (error || !connection.alive()) {
    // A server on another machine cannot reach our memory.
    whyNot = "the X server refused the shared image (MIT-SHM)";
    return nullptr;
  }
  segment->attached_ = true;
  // Removal takes effect at the last detach, so both sides can go on using the memory.
  shmctl(segment->info_.shmid, IPC_RMID, nullptr);
  // Stops the destructor from removing an id that is no longer ours.
  segment->info_.shmid = -1;
  return segment;
}

}  // namespace varnox::platform
