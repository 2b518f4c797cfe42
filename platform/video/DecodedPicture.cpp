/*
 * Turns a decoded frame into a shared read-only picture. takeFrom checks the format and size and
 * allocates the new frame before it moves the buffers, so a frame it refuses still holds its data
 * and stays the caller's to unref. The plane sizes follow from the format settled there.
 */
#include "platform/video/DecodedPicture.hpp"

#include <optional>

namespace varnox::platform {
namespace {

struct FormatInfo {
  PictureFormat format;
  // The "J" formats are the full-range variants that older decoders report.
  bool fullByFormat;
};

std::optional<FormatInfo> formatInfo(int pixelFormat) {
  switch (pixelFormat) {
    case AV_PIX_FMT_YUV420P:
      return FormatInfo{PictureFormat::i420, false};
    case AV_PIX_FMT_YUVJ420P:
      return FormatInfo{PictureFormat::i420, true};
    case AV_PIX_FMT_YUV444P:
      return FormatInfo{PictureFormat::i444, false};
    case AV_PIX_FMT_YUVJ444P:
      return FormatInfo{PictureFormat::i444, true};
    default:
      return std::nullopt;
  }
}

}  // namespace

std::shared_ptr<const DecodedPicture> DecodedPicture::takeFrom(AVFrame& frame) {
  std::optional<FormatInfo> info = formatInfo(frame.format);
  if (!info || frame.width <= 0 || frame.height <= 0) return nullptr;
  ColorRange range = ColorRange::unspecified;
  // The full-range format wins over the frame's own tag, so a YUVJ420P frame marked
  // AVCOL_RANGE_MPEG still counts as full.
  if (info->fullByFormat || frame.color_range == AVCOL_RANGE_JPEG) {
    range = ColorRange::full;
  } else if (frame.color_range == AVCOL_RANGE_MPEG) {
    range = ColorRange::limited;
  }
  FrameHandle owned(av_frame_alloc());
  if (!owned) return nullptr;
  av_frame_move_ref(owned.get(), &frame);
  return std::shared_ptr<const DecodedPicture>(new DecodedPicture(std::move(owned), info->format, range));
}

int DecodedPicture::planeWidth(int index) const {
  // Halves round up so that an odd last column keeps its chroma sample: 4:2:0 at 1365 wide gives
  // 683.
  return index == 0 || format_ == PictureFormat::i444 ? width() : (width() + 1) / 2;
}

int DecodedPicture::planeHeight(int index) const {
  return index == 0 || format_ == PictureFormat::i444 ? height() : (height() + 1) / 2;
}

}  // namespace varnox::platform
