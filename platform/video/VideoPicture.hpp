#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct AVFrame;

namespace varnox::platform {

// Planar 8-bit YCbCr, BT.709 limited range: 4:2:0 for the encoders, 4:4:4
// for streams that keep full chroma.
enum class PictureFormat { i420, i444 };

// One picture in an FFmpeg frame, so that an encoder takes it without a copy.
// A picture handed out by a pool is read-only for everyone but its producer.
class VideoPicture {
 public:
  VideoPicture(PictureFormat format, int width, int height);
  ~VideoPicture();
  VideoPicture(const VideoPicture&) = delete;
  VideoPicture& operator=(const VideoPicture&) = delete;

  PictureFormat format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Plane 0 is luma, 1 and 2 are Cb and Cr.
  std::uint8_t* plane(int index);
  const std::uint8_t* plane(int index) const;
  int stride(int index) const;
  int planeWidth(int index) const;
  int planeHeight(int index) const;

  // Black all over (luma 16, chroma 128).
  void paintBlack();
  // Copies an area from a picture of the same format and size; x and y
  // are even, and the area is cut at the picture's edges.
  void copyArea(const VideoPicture& from, int x, int y, int width, int height);

  const AVFrame* frame() const { return frame_; }
  // True while no encoder still holds a reference to the pixels.
  bool writable() const;

 private:
  PictureFormat format_;
  int width_;
  int height_;
  AVFrame* frame_;
};

// A fixed number of pictures of one size and format, reused in turn. At most
// `capacity` are out at once, which bounds the pictures waiting between the
// capture and the encoder; a picture comes back when its last holder lets go.
class PicturePool {
 public:
  PicturePool(PictureFormat format, int width, int height, int capacity);

  // A picture nobody holds and no encoder still reads, or nothing when all
  // are taken.
  std::shared_ptr<VideoPicture> acquire();
  // As acquire, with the picture's place in the pool (0 to capacity - 1),
  // for an owner that keeps something of its own for each picture.
  std::shared_ptr<VideoPicture> acquire(int& slot);

  PictureFormat format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  struct Slots {
    std::mutex mutex;
    std::vector<std::unique_ptr<VideoPicture>> pictures;
    std::vector<bool> taken;
  };

  PictureFormat format_;
  int width_;
  int height_;
  // Shared with the pictures handed out, which may outlive the pool.
  std::shared_ptr<Slots> slots_;
};

}  // namespace varnox::platform
