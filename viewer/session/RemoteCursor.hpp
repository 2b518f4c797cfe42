#pragma once

#include <QCursor>
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <memory>
#include <optional>

#include "core/model/CursorShapePacket.hpp"

namespace varnox {

// The host's cursor image, ready to be shown as the local cursor over the
// remote desktop. Copies share one image; two are equal only when they come
// from one conversion, so every new shape counts as a change.
class RemoteCursor {
 public:
  // Images at least this wide are drawn at two pixels a point.
  static constexpr std::int64_t doubleDensityWidth = 40;

  // Nothing for a packet whose image cannot be drawn: a side outside
  // 1 ... 256 pixels, or fewer bytes than its pixels need.
  static std::optional<RemoteCursor> fromPacket(const CursorShapePacket& packet);

  // The host's pixels; the scale is 2 for images of 40 pixels and wider, else 1.
  const QImage& image() const { return shared_->image; }
  double scale() const { return shared_->scale; }
  // The size it is shown at, and the point that clicks, in points from the
  // top left (within the image, its far edges included).
  QSizeF pointSize() const { return shared_->pointSize; }
  QPointF hotspot() const { return shared_->hotspot; }

  // A cursor for a screen of this device pixel ratio, drawn at the point
  // size. Needs the GUI application.
  QCursor cursor(qreal screenPixelRatio) const;

  bool operator==(const RemoteCursor& other) const { return shared_ == other.shared_; }

 private:
  struct Shared {
    QImage image;
    double scale = 1;
    QSizeF pointSize;
    QPointF hotspot;
  };
  explicit RemoteCursor(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<const Shared> shared_;
};

}  // namespace varnox
