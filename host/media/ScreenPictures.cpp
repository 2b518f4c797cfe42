/*
 * Keeps a ring of reusable pictures current while converting only the changed parts of the screen.
 * Each update takes a free picture from the pool, copies into it what it missed from the newest
 * one, converts the image's parts over that, and then records those parts as missing from the
 * other filled pictures. The per-slot stale lists and the newest picture carry this state between
 * calls.
 */
#include "host/media/ScreenPictures.hpp"

#include <algorithm>

namespace varnox {

// The index the pool hands out subscripts slots_, so both take the same capacity.
ScreenPictures::ScreenPictures(platform::PictureFormat format, int width, int height, int capacity,
                               unsigned converterThreads)
    : pool_(format, width, height, capacity),
      converter_(converterThreads),
      slots_(static_cast<std::size_t>(capacity)) {}

void ScreenPictures::addStale(Slot& slot, const platform::ScreenRect& rect) {
  if (slot.stale.size() < maxStale) {
    slot.stale.push_back(rect);
    return;
  }
  platform::ScreenRect& all = slot.stale.front();
  // Taken before all.x moves, because width counts from the old x. With the front at x 10, width
  // 20 and another rectangle at x 4, the loop below would read the front's edge as 24 instead of
  // 30.
  const int right = std::max(all.x + all.width, rect.x + rect.width);
  const int bottom = std::max(all.y + all.height, rect.y + rect.height);
  for (const platform::ScreenRect& other : slot.stale) {
    all.x = std::min(all.x, other.x);
    all.y = std::min(all.y, other.y);
  }
  all.x = std::min(all.x, rect.x);
  all.y = std::min(all.y, rect.y);
  int farRight = right, farBottom = bottom;
  for (const platform::ScreenRect& other : slot.stale) {
    farRight = std::max(farRight, other.x + other.width);
    farBottom = std::max(farBottom, other.y + other.height);
  }
  all.width = farRight - all.x;
  all.height = farBottom - all.y;
  slot.stale.resize(1);
}

bool ScreenPictures::coveredByParts(const platform::ScreenRect& rect,
                                    std::span<const platform::X11ScreenSource::Part> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](const platform::X11ScreenSource::Part& part) {
    const platform::ScreenRect& p = part.rect;
    return p.x <= rect.x && p.y <= rect.y && p.x + p.width >= rect.x + rect.width &&
           p.y + p.height >= rect.y + rect.height;
  });
}

std::shared_ptr<platform::VideoPicture> ScreenPictures::update(const platform::X11ScreenSource::Image& image) {
  int index = 0;
  std::shared_ptr<platform::VideoPicture> picture = pool_.acquire(index);
  // Leaves the stale lists and newest_ untouched, so this image's parts are recorded nowhere.
  if (!picture) return nullptr;
  Slot& slot = slots_[static_cast<std::size_t>(index)];
  const bool whole = image.pixels != nullptr;
  if (whole) {
    converter_.convert({image.pixels, image.stride, image.width, image.height}, *picture);
  } else {
    // Where the area is smaller than the picture, the rest is black.
    if (!newest_ && !slot.filled) picture->paintBlack();
    if (newest_ && index != newestSlot_) {
      if (!slot.filled) slot.stale.assign(1, {0, 0, picture->width(), picture->height()});
      // What this image converts anyway is not copied first: a change of
      // the whole screen would otherwise copy the whole picture for nothing.
      for (const platform::ScreenRect& rect : slot.stale)
        if (!coveredByParts(rect, image.parts)) picture->copyArea(*newest_, rect.x, rect.y, rect.width, rect.height);
    }
    placed_.clear();
    for (const platform::X11ScreenSource::Part& part : image.parts)
      placed_.push_back({{part.pixels, part.stride, part.rect.width, part.rect.height}, part.rect.x, part.rect.y});
    converter_.convertParts(placed_, *picture);
  }
  // Every other picture now lacks what this one got.
  for (std::size_t other = 0; other < slots_.size(); ++other) {
    // A slot never filled needs no list: its first use counts the whole picture as stale.
    if (static_cast<int>(other) == index || !slots_[other].filled) continue;
    if (whole) {
      slots_[other].stale.assign(1, {0, 0, picture->width(), picture->height()});
    } else {
      for (const platform::X11ScreenSource::Part& part : image.parts) addStale(slots_[other], part.rect);
    }
  }
  slot.filled = true;
  slot.stale.clear();
  newest_ = picture;
  newestSlot_ = index;
  return picture;
}

}  // namespace varnox
