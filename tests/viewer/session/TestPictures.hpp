/*
 * Builds decoded pictures without a decoder, so that drawing tests know each sample in advance. A
 * colour is converted to BT.709 bytes, written into the planes of a freshly allocated FFmpeg
 * frame, and handed over as a DecodedFrame whose size equals the picture's. One builder asks a
 * callback for each sample, the other fills the picture with a single colour.
 */
#pragma once

// Decoded pictures of known colours for the tests that draw.

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/video/FfmpegHandles.hpp"
#include "viewer/session/DecodedFrame.hpp"

namespace varnox::test {

struct Rgb {
  double r, g, b;
};

// BT.709 YCbCr of an RGB colour (0 ... 1), in either range.
struct YCbCr {
  std::uint8_t y, cb, cr;
};

// The divisors are 2 * (1 - 0.0722) and 2 * (1 - 0.2126), which bring cb and cr into -0.5 ... 0.5.
// Pure red in limited range has y = 0.2126 and gives the bytes 63, 102, 240.
inline YCbCr toYCbCr(Rgb c, bool full) {
  double y = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
  double cb = (c.b - y) / 1.8556;
  double cr = (c.r - y) / 1.5748;
  // Clamping comes before the cast because full-range red has a cr of 128 + 127.5 = 255.5, which
  // would round to 256 and wrap to 0.
  auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); };
  if (full) return {byte(255 * y), byte(128 + 255 * cb), byte(128 + 255 * cr)};
  return {byte(16 + 219 * y), byte(128 + 224 * cb), byte(128 + 224 * cr)};
}

// A picture whose samples `sample(plane, x, y)` gives, in plane units.
template <typename Sample>
DecodedFrame pictureOf(AVPixelFormat format, AVColorRange range, int width, int height, Sample sample) {
  platform::FrameHandle frame(av_frame_alloc());
  frame->format = format;
  frame->width = width;
  frame->height = height;
  frame->color_range = range;
  // EXPECT and not ASSERT, since gtest's fatal assertions only work in functions that return void.
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 32), 0);
  // Any format but YUV420P is filled as three full-size planes of one byte per sample, so the
  // caller must pass only formats laid out that way.
  bool sub = format == AV_PIX_FMT_YUV420P;
  for (int plane = 0; plane < 3; ++plane) {
    // Chroma sizes round up: a picture 5 wide has chroma rows of 3 samples.
    int w = plane == 0 || !sub ? width : (width + 1) / 2;
    int h = plane == 0 || !sub ? height : (height + 1) / 2;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) frame->data[plane][y * frame->linesize[plane] + x] = sample(plane, x, y);
  }
  DecodedFrame decoded;
  decoded.picture = platform::DecodedPicture::takeFrom(*frame);
  decoded.width = width;
  decoded.height = height;
  return decoded;
}

// A 4:4:4 limited-range picture of one colour.
inline DecodedFrame solid(int width, int height, Rgb colour) {
  platform::FrameHandle frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV444P;
  frame->width = width;
  frame->height = height;
  frame->color_range = AVCOL_RANGE_MPEG;
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 32), 0);
  YCbCr value = toYCbCr(colour, false);
  for (int y = 0; y < height; ++y) {
    // Rows are found by linesize and not by width, because the buffer's alignment may pad each
    // row.
    std::fill_n(frame->data[0] + y * frame->linesize[0], width, value.y);
    std::fill_n(frame->data[1] + y * frame->linesize[1], width, value.cb);
    std::fill_n(frame->data[2] + y * frame->linesize[2], width, value.cr);
  }
  DecodedFrame decoded;
  decoded.picture = platform::DecodedPicture::takeFrom(*frame);
  decoded.width = width;
  decoded.height = height;
  return decoded;
}

}  // namespace varnox::test
