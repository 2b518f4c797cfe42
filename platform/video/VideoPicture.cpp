/*
 * Keeps planar pictures in reference-counted FFmpeg frames and lends them out from a fixed pool. A
 * pooled picture is free again only when two things hold: its last shared_ptr is gone, which
 * clears the slot's taken flag, and no encoder still references its pixels, which writable()
 * tells. The flags sit behind a mutex in a block shared by the pool and the pictures it lent, so
 * pictures may be released from other threads and after the pool is gone.
 */
#include "platform/video/VideoPicture.hpp"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>

#include "platform/base/Check.hpp"

namespace varnox::platform {

VideoPicture::VideoPicture(PictureFormat format, int width, int height)
    : format_(format), width_(width), height_(height), frame_(av_frame_alloc()) {
  VARNOX_CHECK(width > 0 && height > 0);
  VARNOX_CHECK(frame_ != nullptr);
  // av_frame_get_buffer below sizes the planes from the format, width and height, so these come
  // first.
  frame_->format = format == PictureFormat::i420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV444P;
  frame_->width = width;
  frame_->height = height;
  frame_->color_range = AVCOL_RANGE_MPEG;
  frame_->color_primaries = AVCOL_PRI_BT709;
  frame_->color_trc = AVCOL_TRC_BT709;
  frame_->colorspace = AVCOL_SPC_BT709;
  // Rows aligned for the vector code of the converter and the encoders.
  VARNOX_CHECK(av_frame_get_buffer(frame_, 64) == 0);
}

VideoPicture::~VideoPicture() { av_frame_free(&frame_); }

std::uint8_t* VideoPicture::plane(int index) { return frame_->data[index]; }

const std::uint8_t* VideoPicture::plane(int index) const { return frame_->data[index]; }

// Bytes from one row to the next. Alignment padding can make it larger than planeWidth, so planes
// are walked row by row.
int VideoPicture::stride(int index) const { return frame_->linesize[index]; }

// Rounds up for 4:2:0 so that an odd last column keeps its chroma: a width of 5 gives 3 samples.
int VideoPicture::planeWidth(int index) const {
  return index == 0 || format_ == PictureFormat::i444 ? width_ : (width_ + 1) / 2;
}

int VideoPicture::planeHeight(int index) const {
  return index == 0 || format_ == PictureFormat::i444 ? height_ : (height_ + 1) / 2;
}

void VideoPicture::paintBlack() {
  for (int index = 0; index < 3; ++index)
    for (int row = 0; row < planeHeight(index); ++row)
      std::memset(plane(index) + static_cast<std::ptrdiff_t>(row) * stride(index), index == 0 ? 16 : 128,
                  static_cast<std::size_t>(planeWidth(index)));
}

// Even x and y put the area's corner on a chroma sample. In a 4:2:0 picture 7 wide, x = 4 and
// width = 10 are cut to 3 columns; chroma then starts at 2 and takes (3 + 1) / 2 = 2 samples. An
// area with nothing left after the cut copies nothing.
void VideoPicture::copyArea(const VideoPicture& from, int x, int y, int width, int height) {
  VARNOX_CHECK(from.format_ == format_ && from.width_ == width_ && from.height_ == height_);
  VARNOX_CHECK(x >= 0 && y >= 0 && x % 2 == 0 && y % 2 == 0);
  width = std::min(width, width_ - x);
  height = std::min(height, height_ - y);
  if (width <= 0 || height <= 0) return;
  for (int index = 0; index < 3; ++index) {
    const bool sub = index != 0 && format_ == PictureFormat::i420;
    const int left = sub ? x / 2 : x;
    const int top = sub ? y / 2 : y;
    const int columns = std::min(sub ? (width + 1) / 2 : width, planeWidth(index) - left);
    const int rows = std::min(sub ? (height + 1) / 2 : height, planeHeight(index) - top);
    for (int row = top; row < top + rows; ++row)
      std::memcpy(plane(index) + static_cast<std::ptrdiff_t>(row) * stride(index) + left,
                  from.plane(index) + static_cast<std::ptrdiff_t>(row) * from.stride(index) + left,
                  static_cast<std::size_t>(columns));
  }
}

bool VideoPicture::writable() const { return av_frame_is_writable(frame_) != 0; }

// All pictures are allocated here, so acquire never allocates pixels.
PicturePool::PicturePool(PictureFormat format, int width, int height, int capacity)
    : format_(format), width_(width), height_(height), slots_(std::make_shared<Slots>()) {
  VARNOX_CHECK(capacity > 0);
  for (int i = 0; i < capacity; ++i) slots_->pictures.push_back(std::make_unique<VideoPicture>(format, width, height));
  slots_->taken.assign(capacity, false);
}

std::shared_ptr<VideoPicture> PicturePool::acquire() {
  int slot = 0;
  return acquire(slot);
}

// Takes the lowest free slot. With slot 0 lent out and slot 1 returned but still read by an
// encoder, it gives slot 2. When none is free it returns null at once instead of waiting, and
// `slot` is left unchanged.
std::shared_ptr<VideoPicture> PicturePool::acquire(int& slot) {
  std::lock_guard lock(slots_->mutex);
  for (std::size_t i = 0; i < slots_->pictures.size(); ++i) {
    if (slots_->taken[i] || !slots_->pictures[i]->writable()) continue;
    slots_->taken[i] = true;
    slot = static_cast<int>(i);
    // The deleter frees no picture, it only clears the flag; the copied pointer keeps the mutex
    // and the pictures alive until then.
    std::shared_ptr<Slots> slots = slots_;
    return std::shared_ptr<VideoPicture>(slots_->pictures[i].get(), [slots, i](VideoPicture*) {
      std::lock_guard released(slots->mutex);
      slots->taken[i] = false;
    });
  }
  return nullptr;
}

}  // namespace varnox::platform
