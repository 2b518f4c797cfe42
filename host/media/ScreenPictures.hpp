#pragma once

#include <memory>
#include <span>
#include <vector>

#include "platform/video/BgrxToYuvConverter.hpp"
#include "platform/video/VideoPicture.hpp"
#include "platform/x11/X11ScreenSource.hpp"

namespace varnox {

// The pictures a capture hands to the encoder, each kept from one capture
// to the next, so that a capture converts only the parts of the screen
// that changed. A picture taken again is first brought up to date with
// what changed since it was last filled, copied from the newest picture
// (which always shows the whole screen as of its capture), then the new
// parts are converted into it.
class ScreenPictures {
 public:
  ScreenPictures(platform::PictureFormat format, int width, int height, int capacity, unsigned converterThreads);

  // A picture that shows the screen as of this image, or nothing when all
  // pictures are still held (by the encoder, or waiting for it). The first
  // image must hold the whole area.
  std::shared_ptr<platform::VideoPicture> update(const platform::X11ScreenSource::Image& image);

 private:
  // What a picture lacks: areas filled into other pictures since it was
  // last filled. Beyond a few, one rectangle over all of them.
  struct Slot {
    bool filled = false;
    std::vector<platform::ScreenRect> stale;
  };
  static constexpr std::size_t maxStale = 32;

  static void addStale(Slot& slot, const platform::ScreenRect& rect);
  // Whether one of the parts holds all of `rect`.
  static bool coveredByParts(const platform::ScreenRect& rect, std::span<const platform::X11ScreenSource::Part> parts);

  platform::PicturePool pool_;
  platform::BgrxToYuvConverter converter_;
  std::vector<Slot> slots_;
  // The picture filled last, held so that the next one copies from it.
  std::shared_ptr<const platform::VideoPicture> newest_;
  int newestSlot_ = -1;
  std::vector<platform::PlacedImage> placed_;
};

}  // namespace varnox
