/*
 * Paints synthetic pictures, encodes them one at a time and keeps each packet beside its source,
 * so that decoded output can be compared with what went in. makeTestStream() drives the whole
 * path: it builds an encoder from the options, paints picture i, decides whether it is a key frame
 * and calls encode(). The encoder is set up to hold nothing back, because encode() expects one
 * packet for each picture and throws when none comes.
 */
#pragma once

// Encoded test streams for the decoder's tests and benchmarks: synthetic
// moving pictures through x264 or x265 at low latency, the way a host
// streams them (no B-frames, parameter sets in band before each key frame).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base/Bytes.hpp"
#include "platform/video/FfmpegHandles.hpp"
#include "platform/video/VideoPicture.hpp"

namespace varnox::test {

enum class TestCodec { h264, hevc420, hevc444 };

struct EncodedTestFrame {
  Bytes annexB;
  bool keyFrame = false;
};

struct TestStreamOptions {
  TestCodec codec = TestCodec::h264;
  int width = 320;
  int height = 240;
  bool fullRange = false;
  int threads = 4;
  // Pictures given as key frames, by index; the first always is one.
  std::vector<int> keyFrames;
};

// The source picture `index` of a stream: smooth gradients that move by a
// few pixels per picture, so that motion prediction has work to do.
inline void paintTestPicture(platform::VideoPicture& picture, int index) {
  for (int plane = 0; plane < 3; ++plane) {
    for (int y = 0; y < picture.planeHeight(plane); ++y) {
      std::uint8_t* row = picture.plane(plane) + static_cast<std::ptrdiff_t>(y) * picture.stride(plane);
      for (int x = 0; x < picture.planeWidth(plane); ++x) {
        // Each picture adds 0.15 to the phase, the same as a shift of three samples along the row.
        double phase = (x + 3 * index) * 0.05 + y * 0.03 * (plane + 1);
        // The sine keeps samples between 38 and 218, so the cast cannot overflow and the values
        // also fit the limited range.
        row[x] = static_cast<std::uint8_t>(128 + 90 * std::sin(phase + plane));
      }
    }
  }
}

class TestStreamEncoder {
 public:
  explicit TestStreamEncoder(const TestStreamOptions& options) : options_(options) {
    // This sets the log level of libavutil for the whole process, not just for this encoder.
    av_log_set_level(AV_LOG_FATAL);
    bool hevc = options.codec != TestCodec::h264;
    const AVCodec* codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
    if (codec == nullptr) throw std::runtime_error("no encoder");
    context_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = context_.get();
    c->width = options.width;
    c->height = options.height;
    // One tick is one picture at 60 per second, so pts can simply count pictures.
    c->time_base = AVRational{1, 60};
    c->framerate = AVRational{60, 1};
    c->pix_fmt = options.codec == TestCodec::hevc444 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
    // Together with scenecut=0 below, this leaves the choice of key frames to encode(), for
    // streams shorter than this interval.
    c->gop_size = 100000;
    c->max_b_frames = 0;
    c->thread_count = options.threads;
    // Slice threads share the work on one picture; frame threads would work on several at once and
    // delay the packets.
    c->thread_type = FF_THREAD_SLICE;
    c->color_range = options.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    AVDictionary* settings = nullptr;
    av_dict_set(&settings, "preset", "ultrafast", 0);
    av_dict_set(&settings, "tune", "zerolatency", 0);
    av_dict_set(&settings, "forced-idr", "1", 0);
    av_dict_set(&settings, "crf", "20", 0);
    if (hevc) {
      av_dict_set(&settings, "x265-params", "frame-threads=1:scenecut=0:info=0:log-level=error", 0);
      if (options.codec == TestCodec::hevc444) av_dict_set(&settings, "profile", "main444-8", 0);
    } else {
      av_dict_set(&settings, "x264-params", "scenecut=0", 0);
    }
    int error = avcodec_open2(c, codec, &settings);
    // avcodec_open2() leaves the options it did not use in the dictionary, so it is freed before
    // the error check, on either outcome.
    av_dict_free(&settings);
    if (error < 0) throw std::runtime_error("the encoder does not open");
    packet_.reset(av_packet_alloc());
  }

  platform::PictureFormat format() const {
    return options_.codec == TestCodec::hevc444 ? platform::PictureFormat::i444 : platform::PictureFormat::i420;
  }

  EncodedTestFrame encode(const platform::VideoPicture& picture, bool keyFrame) {
    platform::FrameHandle frame(av_frame_alloc());
    // The new frame refers to the picture's samples but has its own pts and type, so the caller's
    // picture keeps its own.
    av_frame_ref(frame.get(), picture.frame());
    frame->pts = next_++;
    // NONE leaves the type to the encoder.
    frame->pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    frame->color_range = options_.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (avcodec_send_frame(context_.get(), frame.get()) < 0) throw std::runtime_error("the encoder refused a picture");
    EncodedTestFrame out;
    if (avcodec_receive_packet(context_.get(), packet_.get()) < 0)
      throw std::runtime_error("the encoder held a picture");
    // The bytes are copied out before the packet is unreferenced and used again for the next
    // picture.
    out.annexB.assign(packet_->data, packet_->data + packet_->size);
    // Taken from the packet, so it tells what the encoder made, not what was asked for.
    out.keyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(packet_.get());
    return out;
  }

 private:
  TestStreamOptions options_;
  platform::CodecContextHandle context_;
  platform::PacketHandle packet_;
  std::int64_t next_ = 0;
};

// `count` pictures of the test pattern, encoded, with the source of each.
struct TestStream {
  // The two vectors run in step: frames[i] is the encoding of sources[i].
  std::vector<EncodedTestFrame> frames;
  std::vector<std::shared_ptr<platform::VideoPicture>> sources;
};

inline TestStream makeTestStream(const TestStreamOptions& options, int count) {
  TestStreamEncoder encoder(options);
  TestStream stream;
  for (int i = 0; i < count; ++i) {
    auto picture = std::make_shared<platform::VideoPicture>(encoder.format(), options.width, options.height);
    paintTestPicture(*picture, i);
    bool key = i == 0;
    // With keyFrames {30}, pictures 0 and 30 are key frames; an index outside the stream matches
    // nothing.
    for (int k : options.keyFrames) key = key || k == i;
    stream.frames.push_back(encoder.encode(*picture, key));
    stream.sources.push_back(std::move(picture));
  }
  return stream;
}

}  // namespace varnox::test
