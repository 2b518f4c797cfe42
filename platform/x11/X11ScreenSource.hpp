#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/UniqueFd.hpp"
#include "platform/x11/ChangedBlocks.hpp"
#include "platform/x11/CursorOverlay.hpp"
#include "platform/x11/DamageWatch.hpp"
#include "platform/x11/MonitorGeometry.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/XShmCapture.hpp"

namespace varnox::platform {

// Images of one area of the X screen, on a thread of its own: the first at
// once, then one whenever something drawn there changed (or the pointer
// moved, when it is drawn in), never two closer than the minimum interval.
// A screen on which nothing changes yields nothing. Either each image is
// the whole area, or (changedPartsOnly) it holds only the 16x16 blocks
// that changed since the last image, the first image all of them.
class X11ScreenSource {
 public:
  // Pixels of a rectangle of the area (area coordinates), BGRX, valid
  // during the call only.
  struct Part {
    ScreenRect rect;
    const std::uint8_t* pixels;
    int stride;
  };
  struct Image {
    const std::uint8_t* pixels;  // the whole area, BGRX; null with changedPartsOnly
    int stride;
    int width;  // the area's
    int height;
    std::chrono::nanoseconds time;  // monotonic clock, when it was taken
    // What the image holds: the whole area as one part, or the changed parts.
    std::span<const Part> parts;
  };
  // On the capture thread. False when it cannot take an image now: the
  // change is offered again one interval later.
  using OnImage = std::function<bool(const Image&)>;
  // On the capture thread, once, when capture had to end (the server went
  // away, or the area left the screen); no image follows.
  using OnEnded = std::function<void(const std::string&)>;

  struct Options {
    ScreenRect area;
    std::chrono::nanoseconds minimumInterval{0};
    bool drawCursor = false;
    bool changedPartsOnly = false;
  };

  // Takes the connection for the capture thread. Nothing when the server
  // cannot share images or report changes, with the reason in whyNot.
  static std::unique_ptr<X11ScreenSource> create(std::unique_ptr<X11Connection> connection, const Options& options,
                                                 std::string& whyNot);
  ~X11ScreenSource();
  X11ScreenSource(const X11ScreenSource&) = delete;
  X11ScreenSource& operator=(const X11ScreenSource&) = delete;

  void start(OnImage onImage, OnEnded onEnded);
  void setMinimumInterval(std::chrono::nanoseconds interval);
  // Ends the thread; no image is delivered once it returns. Must not be
  // called from the source's own callbacks.
  void stop();

 private:
  X11ScreenSource(std::unique_ptr<X11Connection> connection, const Options& options);
  void run(std::stop_token stop);
  // Grabs what the next image holds into parts_; false when the server
  // refused or went away.
  bool grab();
  void wake();
  void closeConnection();

  std::unique_ptr<X11Connection> connection_;
  Options options_;
  std::unique_ptr<XShmCapture> capture_;
  std::unique_ptr<DamageWatch> damage_;
  std::unique_ptr<CursorOverlay> cursor_;
  std::atomic<std::int64_t> intervalNs_;
  // The capture thread's: what changed since the last image, and the
  // parts of the next one.
  ChangedBlocks changed_;
  std::vector<ScreenRect> damaged_;
  std::vector<ScreenRect> cover_;
  std::vector<Part> parts_;
  UniqueFd wakeFd_;
  OnImage onImage_;
  OnEnded onEnded_;
  std::jthread thread_;
};

}  // namespace varnox::platform
