#pragma once

#include <QImage>
#include <QRegion>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/video/DecodedPicture.hpp"
#include "platform/video/PictureDifference.hpp"
#include "platform/video/YuvToBgrxConverter.hpp"
#include "platform/x11/MonitorGeometry.hpp"
#include "viewer/session/VideoGeometry.hpp"
#include "viewer/session/VideoSurface.hpp"

namespace varnox {
namespace platform {
class X11Connection;
class XShmWindowImage;
}  // namespace platform

// Draws a renderer's pictures on the CPU into one X window: converts them
// to BGRX in a shared-memory image, lays the overlays over them and has the
// X server copy the result straight from that memory. Only what changed is
// drawn and put: the tiles where a picture differs from the one before, and
// where the overlays changed. Works on a thread of its own with its own
// connection to the X server, so that a picture is shown as soon as it is
// decoded, whatever the main thread is doing; a picture that arrives while
// one is being drawn waits, and a newer one replaces it.
class ShmVideoPresenter : public VideoPresenter {
 public:
  // `threads` counts the presenter's own thread.
  ShmVideoPresenter(std::string displayName, unsigned threads);
  // Stops the thread and closes its connection.
  ~ShmVideoPresenter() override;
  ShmVideoPresenter(const ShmVideoPresenter&) = delete;
  ShmVideoPresenter& operator=(const ShmVideoPresenter&) = delete;

  // Any thread.
  void redraw() override;
  void setRenderer(std::weak_ptr<GlVideoRenderer> renderer);
  // The window to draw in and its size in pixels; 0 for none. Setting it,
  // or saying it was exposed, draws all of it again.
  void setWindow(unsigned long window, int width, int height);
  void exposed();
  void setOverlays(std::vector<OverlayImage> overlays, const QRegion& changed);
  std::uint64_t picturesShown() const { return picturesShown_.load(); }

 private:
  // What the other threads asked for since the last pass; guarded by mutex_.
  struct Request {
    std::weak_ptr<GlVideoRenderer> renderer;
    unsigned long window = 0;
    int width = 0;
    int height = 0;
    bool windowChanged = false;
    bool whole = false;
    bool overlaysChanged = false;
    std::vector<OverlayImage> overlays;
    QRegion overlayDamage;
  };

  void run();
  void present(Request& request);
  void openImage(const Request& request);
  // Where the picture differs from the last one shown, in the window.
  void addPictureDamage(const platform::YuvImage& picture, QRegion& damage);
  void paint(const platform::YuvImage& picture, const QRegion& damage);

  const std::string displayName_;
  platform::YuvToBgrxConverter converter_;

  std::mutex mutex_;
  std::condition_variable wake_;
  Request request_;
  bool pending_ = false;
  bool stopping_ = false;

  // The thread's own.
  std::unique_ptr<platform::X11Connection> connection_;
  std::unique_ptr<platform::XShmWindowImage> output_;
  QImage screen_;  // over the shared memory, for painting on it
  QImage scaled_;  // the picture converted pixel for pixel, when it is shown scaled
  std::weak_ptr<GlVideoRenderer> renderer_;
  std::vector<OverlayImage> overlays_;
  std::shared_ptr<const platform::DecodedPicture> lastPicture_;
  VideoPlacement lastPlacement_;
  bool lastFullRange_ = false;
  VideoPlacement placement_;
  platform::PictureDifference difference_;
  std::vector<platform::PixelRect> areas_;
  std::vector<platform::ScreenRect> puts_;

  std::atomic<std::uint64_t> picturesShown_{0};
  std::thread thread_;
};

}  // namespace varnox
