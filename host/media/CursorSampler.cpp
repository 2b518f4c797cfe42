#include "host/media/CursorSampler.hpp"

#include <algorithm>
#include <cmath>

#include "platform/base/Error.hpp"

namespace varnox {
namespace {

float normalised(double location, double origin, double extent) {
  return static_cast<float>(std::clamp((location - origin) / extent, 0.0, 1.0));
}

}  // namespace

CursorSampler::CursorSampler(const std::string& displayName) {
  std::string whyNot;
  cursorQueue_ = platform::X11Thread::start(displayName, whyNot);
  if (cursorQueue_)
    cursor_ = cursorQueue_->sync(
        [&whyNot](platform::X11Connection& connection) { return platform::XFixesCursor::create(connection, whyNot); });
  if (!cursor_) throw DomainError("VarnoxMacHost", 1, "Linux capture error: " + whyNot);
}

CursorSampler::~CursorSampler() {
  stop();
  cursorQueue_->sync([this](platform::X11Connection&) { cursor_.reset(); });
}

void CursorSampler::setCapturedDisplayBounds(DisplayBounds bounds) {
  std::lock_guard lock(boundsMutex_);
  capturedDisplayBounds_ = bounds;
}

void CursorSampler::start() {
  std::uint64_t generation = generation_.fetch_add(1) + 1;
  cursorQueue_->post([this, generation](platform::X11Connection&) {
    lastCursorHash_ = 0;
    lastCursorNormX_ = -1;
    lastCursorNormY_ = -1;
    lastCursorVisible_ = true;
    cursorShapeTick_ = 0;
    // The identity survives restarts: the shape is sent again at the first
    // forced check at the latest.
    tick(generation, platform::X11Thread::Clock::now());
  });
}

void CursorSampler::stop() {
  generation_.fetch_add(1);
  // A tick that is running finishes before this returns.
  if (!cursorQueue_->isCurrent()) cursorQueue_->sync([](platform::X11Connection&) {});
}

// Deadlines follow each other by exactly one interval, so ticks do not
// drift; after a stall they resume from now rather than in a burst.
void CursorSampler::tick(std::uint64_t generation, platform::X11Thread::Clock::time_point due) {
  if (generation != generation_.load() || failed_) return;
  pollOnce();
  if (failed_) return;
  auto next = std::max(due + tickInterval, platform::X11Thread::Clock::now());
  cursorQueue_->postAt(next, [this, generation, next](platform::X11Connection&) { tick(generation, next); });
}

void CursorSampler::pollOnce() {
  if (failed_) return;
  DisplayBounds bounds;
  {
    std::lock_guard lock(boundsMutex_);
    bounds = capturedDisplayBounds_;
  }
  if (!(bounds.width > 1) || !(bounds.height > 1)) return;

  if (std::optional<platform::PointerLocation> location = cursor_->pointerLocation()) {
    float x = normalised(location->x, bounds.x, bounds.width);
    float y = normalised(location->y, bounds.y, bounds.height);
    if (std::fabs(x - lastCursorNormX_) > reportedMove || std::fabs(y - lastCursorNormY_) > reportedMove) {
      lastCursorNormX_ = x;
      lastCursorNormY_ = y;
      if (onCursorPos) onCursorPos(lastCursorVisible_, x, y);
    }
  } else if (!cursor_->alive()) {
    failLost();
    return;
  }

  ++cursorShapeTick_;
  if (cursorShapeTick_ % shapeCheckTicks != 0) return;
  checkShape(cursorShapeTick_ % forcedShapeCheckTicks == 0);
}

// X11 tells no cursor object apart from its image, so each check reads the
// image (a few kilobytes) and lets the server's cursor serial stand for the
// object: an unchanged serial, size and hotspot skip the rest unless forced.
void CursorSampler::checkShape(bool force) {
  std::optional<platform::XCursorImage> image = cursor_->cursorImage();
  if (!image) {
    if (!cursor_->alive()) failLost();
    return;
  }
  if (image->isBlank()) {
    lastCursorIdentity_.reset();
    reportVisibility(false);
    return;
  }
  reportVisibility(true);

  CursorIdentity identity{image->serial, image->width, image->height, image->hotspotX, image->hotspotY};
  if (lastCursorIdentity_ == identity && !force) return;
  lastCursorIdentity_ = identity;

  std::optional<CursorShapeUpdate> shape = rasterizeCursor(*image);
  if (!shape) return;
  std::uint64_t hash = cursorShapeHash(*shape);
  if (hash == lastCursorHash_) return;
  lastCursorHash_ = hash;
  if (onCursorShape) onCursorShape(*shape);
}

void CursorSampler::reportVisibility(bool visible) {
  if (lastCursorVisible_ == visible) return;
  lastCursorVisible_ = visible;
  if (onCursorPos) onCursorPos(visible, lastCursorNormX_, lastCursorNormY_);
}

void CursorSampler::failLost() {
  failed_ = true;
  if (onError) onError("the X server went away");
}

}  // namespace varnox
