#pragma once

#include <cstdint>
#include <memory>

#include "platform/video/FfmpegHandles.hpp"
#include "platform/video/VideoPicture.hpp"

namespace varnox::platform {

// How the samples of a picture map onto the BT.709 matrix's input: limited
// (16...235 luma, 16...240 chroma) or full (0...255); unspecified when the
// stream says neither.
enum class ColorRange { unspecified, limited, full };

// One picture that a decoder produced: planar 8-bit YCbCr, 4:2:0 or 4:4:4,
// read-only. It keeps the decoder's own buffers alive, so nothing is copied.
class DecodedPicture {
 public:
  // Takes over the buffers of `frame`, leaving it empty; nothing when its
  // pixel format is not 8-bit planar 4:2:0 or 4:4:4.
  static std::shared_ptr<const DecodedPicture> takeFrom(AVFrame& frame);

  PictureFormat format() const { return format_; }
  ColorRange range() const { return range_; }
  int width() const { return frame_->width; }
  int height() const { return frame_->height; }
  // Plane 0 is luma, 1 and 2 are Cb and Cr.
  const std::uint8_t* plane(int index) const { return frame_->data[index]; }
  int stride(int index) const { return frame_->linesize[index]; }
  int planeWidth(int index) const;
  int planeHeight(int index) const;

 private:
  DecodedPicture(FrameHandle frame, PictureFormat format, ColorRange range)
      : frame_(std::move(frame)), format_(format), range_(range) {}

  FrameHandle frame_;
  PictureFormat format_;
  ColorRange range_;
};

}  // namespace varnox::platform
