/*
 * Draws the renderer's current picture and the overlays into a shared-memory image of an X11
 * window, on a thread of its own. The setters only record what changed in request_ under mutex_
 * and wake that thread; run() takes the request and present() works out which pixels are stale.
 * paint() then refreshes just those, and they are put to the window. Changes that arrive during a
 * pass merge into the next one.
 */
#include "viewer/session/ShmVideoPresenter.hpp"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/x11/X11Connection.hpp"
#include "platform/x11/XShmWindowImage.hpp"
#include "viewer/session/GlVideoRenderer.hpp"

namespace varnox {
namespace {

// The pixels a placement covers, whole pixels outward.
QRect coveredPixels(const VideoPlacement& placement) {
  // Rounding outward keeps partly covered edge pixels: x 10.4 with width 5.2 ends at 15.6 and
  // gives pixels 10 up to 16, a width of 6.
  auto left = static_cast<int>(std::floor(placement.x));
  auto top = static_cast<int>(std::floor(placement.y));
  auto right = static_cast<int>(std::ceil(placement.x + placement.width));
  auto bottom = static_cast<int>(std::ceil(placement.y + placement.height));
  return QRect(left, top, right - left, bottom - top);
}

bool sameShape(const platform::DecodedPicture& a, const platform::DecodedPicture& b) {
  return a.width() == b.width() && a.height() == b.height() && a.format() == b.format();
}

}  // namespace

// run() may begin before this constructor returns, so the members it uses have to be declared
// ahead of thread_.
ShmVideoPresenter::ShmVideoPresenter(std::string displayName, unsigned threads)
    : displayName_(std::move(displayName)), converter_(threads), thread_([this] { run(); }) {}

ShmVideoPresenter::~ShmVideoPresenter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Waits for a pass in progress to finish; requests still pending are dropped, since run() checks
  // stopping_ first.
  thread_.join();
}

void ShmVideoPresenter::redraw() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  wake_.notify_one();
}

void ShmVideoPresenter::setRenderer(std::weak_ptr<GlVideoRenderer> renderer) {
  {
    std::lock_guard lock(mutex_);
    request_.renderer = std::move(renderer);
    request_.whole = true;
    pending_ = true;
  }
  wake_.notify_one();
}

void ShmVideoPresenter::setWindow(unsigned long window, int width, int height) {
  {
    std::lock_guard lock(mutex_);
    if (request_.window == window && request_.width == width && request_.height == height) return;
    request_.window = window;
    request_.width = width;
    request_.height = height;
    request_.windowChanged = true;
    pending_ = true;
  }
  wake_.notify_one();
}

void ShmVideoPresenter::exposed() {
  {
    std::lock_guard lock(mutex_);
    request_.whole = true;
    pending_ = true;
  }
  wake_.notify_one();
}

void ShmVideoPresenter::setOverlays(std::vector<OverlayImage> overlays, const QRegion& changed) {
  {
    std::lock_guard lock(mutex_);
    request_.overlays = std::move(overlays);
    request_.overlaysChanged = true;
    // Damage adds up until a pass takes it, while the list is simply replaced. The region has to
    // include the places overlays have left, or their old pixels would stay on screen.
    request_.overlayDamage += changed;
    pending_ = true;
  }
  wake_.notify_one();
}

void ShmVideoPresenter::run() {
  // The thread opens, uses and closes its connection: see X11Connection.
  std::string whyNot;
  connection_ = platform::X11Connection::open(displayName_, whyNot);
  Request request;
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || pending_; });
    if (stopping_) break;
    pending_ = false;
    // What the pass needs; the window stays in request_ for the next one.
    request.renderer = request_.renderer;
    request.window = request_.window;
    request.width = request_.width;
    request.height = request_.height;
    // The one-time flags are cleared as they are taken, so each change is handled by one pass.
    request.windowChanged = std::exchange(request_.windowChanged, false);
    request.whole = std::exchange(request_.whole, false);
    request.overlaysChanged = std::exchange(request_.overlaysChanged, false);
    if (request.overlaysChanged) request.overlays = std::move(request_.overlays);
    request.overlayDamage = std::exchange(request_.overlayDamage, QRegion());
    // Drawing runs unlocked, so the setters never wait for a conversion or a put.
    lock.unlock();
    if (connection_) present(request);
    lock.lock();
  }
  lock.unlock();
  // The order matters: screen_ points into output_'s pixels, and output_ was made on connection_.
  screen_ = QImage();
  output_.reset();
  connection_.reset();
}

void ShmVideoPresenter::openImage(const Request& request) {
  screen_ = QImage();
  output_.reset();
  if (request.window == 0 || request.width <= 0 || request.height <= 0) return;
  std::string whyNot;
  output_ = platform::XShmWindowImage::create(*connection_, request.window, request.width, request.height, whyNot);
  if (!output_) return;
  // Wraps the shared pixels without copying, so whatever is painted on screen_ lands directly in
  // the image that put() sends.
  screen_ = QImage(output_->pixels(), output_->width(), output_->height(), output_->stride(), QImage::Format_RGB32);
}

void ShmVideoPresenter::present(Request& request) {
  bool whole = request.whole;
  if (request.windowChanged) {
    openImage(request);
    whole = true;
  }
  if (!output_) return;
  renderer_ = request.renderer;
  if (request.overlaysChanged) overlays_ = std::move(request.overlays);

  GlVideoRenderer::Shown shown;
  // With the renderer gone, shown stays empty and the window is painted black, apart from the
  // overlays.
  if (std::shared_ptr<GlVideoRenderer> renderer = renderer_.lock()) shown = renderer->shown();
  const std::shared_ptr<const platform::DecodedPicture>& picture = shown.frame.picture;
  const QRect window(0, 0, output_->width(), output_->height());
  placement_ = picture ? placeVideo(picture->width(), picture->height(), window.width(), window.height(), shown.zoom,
                                    shown.panX, shown.panY)
                       : VideoPlacement{};
  const bool fullRange = picture && isFullRange(shown.frame);
  // Only with an unchanged layout can the last output be patched. A new placement, colour range or
  // picture shape affects pixels even where the source data is equal.
  const bool sameLayout = !whole && placement_ == lastPlacement_ && fullRange == lastFullRange_ &&
                          (picture == nullptr) == (lastPicture_ == nullptr) &&
                          (!picture || sameShape(*picture, *lastPicture_));

  platform::YuvImage yuv;
  if (picture) yuv = platform::yuvImageOf(*picture, fullRange);
  QRegion damage = request.overlayDamage & window;
  if (!sameLayout) {
    damage = window;
    // Without a picture yuv has zero width, which paint() takes as no video.
    areas_.assign(1, {0, 0, yuv.width, yuv.height});
  } else if (picture && picture != lastPicture_) {
    addPictureDamage(yuv, damage);
  } else {
    // The same picture again: scaled_ already holds it, so only overlay damage is repainted and
    // nothing is converted for scaling.
    areas_.clear();
  }
  if (!damage.isEmpty()) {
    paint(yuv, damage);
    puts_.clear();
    for (const QRect& rect : damage) puts_.push_back({rect.x(), rect.y(), rect.width(), rect.height()});
    if (!output_->put(puts_)) {
      // The window went away or the server did; nothing is drawn until
      // the window is set again.
      screen_ = QImage();
      output_.reset();
      return;
    }
  }
  // Counts a new picture even when it equals the last one and nothing had to be painted.
  if (picture && picture != lastPicture_) picturesShown_ += 1;
  // Holding the picture keeps its planes readable for the next comparison.
  lastPicture_ = picture;
  lastPlacement_ = placement_;
  lastFullRange_ = fullRange;
}

void ShmVideoPresenter::addPictureDamage(const platform::YuvImage& picture, QRegion& damage) {
  difference_.find(platform::yuvImageOf(*lastPicture_, lastFullRange_), picture, areas_);
  if (areas_.empty()) return;
  QRegion changed;
  if (placement_.exact) {
    const auto x = static_cast<int>(placement_.x);
    const auto y = static_cast<int>(placement_.y);
    for (const platform::PixelRect& area : areas_) changed += QRect(area.x + x, area.y + y, area.width, area.height);
  } else {
    // A linear filter reads each source pixel into the output pixels
    // around it: one source pixel more on each side.
    const double sx = placement_.width / picture.width;
    const double sy = placement_.height / picture.height;
    for (const platform::PixelRect& area : areas_) {
      // For example, at half scale with the placement at 0, an area at x 100 of width 10 covers
      // 49.5 to 55.5, so output pixels 49 up to 56 are repainted.
      VideoPlacement covered{placement_.x + (area.x - 1) * sx, placement_.y + (area.y - 1) * sy, (area.width + 2) * sx,
                             (area.height + 2) * sy, false};
      changed += coveredPixels(covered);
    }
  }
  damage += changed & QRect(0, 0, output_->width(), output_->height());
}

void ShmVideoPresenter::paint(const platform::YuvImage& picture, const QRegion& damage) {
  const QRect placed = picture.width > 0 ? coveredPixels(placement_) : QRect();
  const QRegion video = damage & placed;
  if (!video.isEmpty() && placement_.exact) {
    const auto x = static_cast<int>(placement_.x);
    const auto y = static_cast<int>(placement_.y);
    // Unscaled video is converted straight into the output, so the areas come from the damage,
    // including spots an overlay uncovered. With the placement at x 100, a damaged rectangle at
    // 130 reads from source column 30.
    areas_.clear();
    for (const QRect& rect : video) areas_.push_back({rect.x() - x, rect.y() - y, rect.width(), rect.height()});
    converter_.convert(picture, areas_, {output_->pixels(), output_->stride(), output_->width(), output_->height()}, x,
                       y);
  } else if (!video.isEmpty() && !areas_.empty()) {
    // Scaled: the changed areas pixel for pixel first, then scaled from there.
    if (scaled_.width() != picture.width || scaled_.height() != picture.height)
      scaled_ = QImage(picture.width, picture.height, QImage::Format_RGB32);
    converter_.convert(picture, areas_,
                       {scaled_.bits(), static_cast<int>(scaled_.bytesPerLine()), scaled_.width(), scaled_.height()}, 0,
                       0);
  }
  QPainter painter(&screen_);
  const QRegion bars = damage - placed;
  if (!bars.isEmpty()) {
    painter.setClipRegion(bars);
    // The bounding rectangle of two side bars spans the video between them; the clip keeps that
    // from being blacked out.
    painter.fillRect(bars.boundingRect(), Qt::black);
  }
  if (!video.isEmpty() && !placement_.exact) {
    painter.setClipRegion(video);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Draws with the full placement and lets the clip limit it, so a patch is scaled just as the
    // whole picture would be.
    painter.drawImage(QRectF(placement_.x, placement_.y, placement_.width, placement_.height), scaled_);
  }
  // Overlays come last, later ones on top. Clipping to the damage keeps translucent ones from
  // being blended twice onto pixels that were not repainted beneath them.
  for (const OverlayImage& overlay : overlays_) {
    QRegion over = damage & overlay.place;
    if (over.isEmpty()) continue;
    painter.setClipRegion(over);
    painter.drawImage(QRectF(overlay.place), overlay.image, QRectF(overlay.image.rect()));
  }
}

}  // namespace varnox
