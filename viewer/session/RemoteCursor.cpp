/*
 * Converts a cursor packet into a shared image with its size and hotspot in points, then builds a
 * local cursor from it for a given screen. Host pixels become points when the packet is read, and
 * points become screen pixels when the cursor is made.
 */
#include "viewer/session/RemoteCursor.hpp"

#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace varnox {

std::optional<RemoteCursor> RemoteCursor::fromPacket(const CursorShapePacket& packet) {
  if (!packet.hasDrawableImage()) return std::nullopt;
  auto width = static_cast<int>(packet.width);
  auto height = static_cast<int>(packet.height);
  auto shared = std::make_shared<Shared>();
  shared->image = QImage(width, height, QImage::Format_RGBA8888_Premultiplied);
  if (shared->image.isNull()) return std::nullopt;
  auto rowBytes = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y)
    std::memcpy(shared->image.scanLine(y), packet.rgbaData.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
  shared->scale = packet.width >= doubleDensityWidth ? 2 : 1;
  shared->pointSize = QSizeF(width / shared->scale, height / shared->scale);
  // Hotspots come from the peer unchecked: any integer, which the division
  // keeps exact enough and the limits bring into the image.
  auto limited = [](std::int64_t pixels, double scale, double side) {
    // In an image 48 pixels wide, a hotspot at 100 is 50 points at scale 2 and is cut to 24; one
    // at -4 becomes 0.
    return std::max(std::min(static_cast<double>(pixels) / scale, side), 0.0);
  };
  shared->hotspot = QPointF(limited(packet.hotspotX, shared->scale, shared->pointSize.width()),
                            limited(packet.hotspotY, shared->scale, shared->pointSize.height()));
  return RemoteCursor(std::move(shared));
}

QCursor RemoteCursor::cursor(qreal screenPixelRatio) const {
  qreal ratio = screenPixelRatio > 0 ? screenPixelRatio : 1;
  QSize pixels(static_cast<int>(std::lround(shared_->pointSize.width() * ratio)),
               static_cast<int>(std::lround(shared_->pointSize.height() * ratio)));
  // A side of one point at ratio 0.4 would round to 0 and leave no picture.
  pixels = pixels.expandedTo(QSize(1, 1));
  // An image of 48 pixels is 24 points, which a screen of ratio 2 shows as 48 pixels again,
  // unscaled.
  QImage drawn = pixels == shared_->image.size()
                     ? shared_->image
                     : shared_->image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QPixmap pixmap = QPixmap::fromImage(drawn);
  pixmap.setDevicePixelRatio(ratio);
  // Qt takes the hotspot in device-independent units, so it goes in without the ratio.
  return QCursor(pixmap, static_cast<int>(std::lround(shared_->hotspot.x())),
                 static_cast<int>(std::lround(shared_->hotspot.y())));
}

}  // namespace varnox
