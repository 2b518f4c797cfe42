/*
 * Makes test pictures, gathers what an encoder produces from them, and examines the result at
 * three levels: the NAL units in the bytes, the stream as ffprobe describes it, and the pixels
 * libavcodec decodes. FrameCollector sits between the encoder's thread, which calls add() and
 * note(), and the test's thread, which waits and reads copies; one mutex guards its state. The
 * frames it returns go on to the checking functions, and lumaPsnr() compares a decoded picture
 * with the one it was made from. Failures of the tools are thrown as exceptions, so they are not
 * taken for a bad stream property.
 */
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/media/EncodedFrame.hpp"
#include "platform/video/AnnexB.hpp"
#include "platform/video/VideoPicture.hpp"
#include "tests/support/ChildProcess.hpp"

namespace varnox::test {

// A smooth picture with a box that moves with `index`, so frames differ a
// little from one to the next, as a desktop's do.
inline std::shared_ptr<platform::VideoPicture> movingPicture(int width, int height, int index) {
  auto picture = std::make_shared<platform::VideoPicture>(platform::PictureFormat::i420, width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = picture->plane(0) + y * picture->stride(0);
    for (int x = 0; x < width; ++x) {
      // At 640x360 and index 3 the box covers x 24 to 103 and y 120 to 179. The remainder brings
      // it back to the left once it has passed the right edge.
      bool box = x >= (index * 8) % width && x < (index * 8) % width + width / 8 && y >= height / 3 && y < height / 2;
      // The background runs from 32 to at most 32 + 159 + 39 = 230, so it stays within limited
      // range and the cast loses nothing.
      row[x] = static_cast<std::uint8_t>(box ? 220 : 32 + (x * 160 / width + y * 40 / height));
    }
  }
  // Cb rises from 100 to at most 149 across the picture and Cr falls from 150 to no less than 111
  // down it, so the chroma is smooth too.
  for (int plane = 1; plane < 3; ++plane)
    for (int y = 0; y < picture->planeHeight(plane); ++y)
      for (int x = 0; x < picture->planeWidth(plane); ++x)
        picture->plane(plane)[y * picture->stride(plane) + x] = static_cast<std::uint8_t>(
            plane == 1 ? 100 + x * 50 / picture->planeWidth(plane) : 150 - y * 40 / picture->planeHeight(plane));
  return picture;
}

// Incompressible content, the worst case for the size of a key frame.
inline std::shared_ptr<platform::VideoPicture> noisePicture(int width, int height, unsigned seed) {
  auto picture = std::make_shared<platform::VideoPicture>(platform::PictureFormat::i420, width, height);
  // The sequence depends on the seed alone, so a picture can be made again exactly. Unsigned
  // overflow wraps by definition, which the generator relies on.
  std::uint32_t state = seed * 2654435761u + 1;
  for (int plane = 0; plane < 3; ++plane)
    for (int y = 0; y < picture->planeHeight(plane); ++y)
      for (int x = 0; x < picture->planeWidth(plane); ++x) {
        state = state * 1664525u + 1013904223u;
        // Takes the top eight bits, as the low bits of such a generator repeat after short
        // periods. The result lies between 16 and 235.
        picture->plane(plane)[y * picture->stride(plane) + x] = static_cast<std::uint8_t>(16 + (state >> 24) % 220);
      }
  return picture;
}

class FrameCollector {
 public:
  // On the encoder's thread. While held, the first frame keeps the encoder
  // waiting, so that a test can queue a sequence of calls as a whole: the
  // encoder's own timers then come after all of them.
  void add(const EncodedFrame& frame) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // Waiting gives up the mutex, so the test can still call waiting() and release() while the
    // encoder's thread stands here.
    changed_.wait(lock, [&] { return !held_; });
    --waiting_;
    frames_.push_back(frame);
    changed_.notify_all();
  }
  // True while a frame waits to be let through.
  bool waiting() {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }
  // Call it before the picture is given to the encoder; a frame that has already passed add() is
  // not held back.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Wakes nobody, since no method here waits for notes. Wait for a frame that follows the note
  // before reading it.
  void note(const std::string& text) {
    std::lock_guard lock(mutex_);
    notes_.push_back(text);
  }
  // The first `count` frames, waiting for them up to a generous limit.
  std::vector<EncodedFrame> waitFor(std::size_t count) {
    // Too few frames in time throws, so a caller may index the result up to count - 1.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return frames_.size() >= count; });
    if (frames_.size() < count) throw std::runtime_error("only " + std::to_string(frames_.size()) + " frames");
    return {frames_.begin(), frames_.begin() + static_cast<long>(count)};
  }
  std::vector<EncodedFrame> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::vector<std::string> notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<EncodedFrame> frames_;
  std::vector<std::string> notes_;
  bool held_ = false;
  int waiting_ = 0;
};

// The NAL unit types of an Annex-B frame, in order.
inline std::vector<int> nalTypes(const Bytes& annexB, VideoCodec codec) {
  // H.264 keeps the type in the low five bits of the first byte, HEVC in the six bits above the
  // lowest: 0x67 gives 7 and 0x40 gives 32. A unit therefore needs at least one byte.
  std::vector<int> types;
  for (const platform::NalUnitView& unit : platform::splitAnnexB(annexB))
    types.push_back(codec == VideoCodec::h264420 ? unit.bytes[0] & 0x1f : (unit.bytes[0] >> 1) & 0x3f);
  return types;
}

// True when every unit begins with a 4-byte start code.
inline bool fourByteStartCodesOnly(const Bytes& annexB) {
  // A unit behind a 3-byte start code is split off as well but not counted below, so the two
  // numbers differ. Data without units gives false.
  std::size_t units = platform::splitAnnexB(annexB).size();
  std::size_t fourByte = 0;
  for (std::size_t i = 0; i + 4 <= annexB.size(); ++i)
    if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 0 && annexB[i + 3] == 1) ++fourByte;
  return units > 0 && fourByte == units;
}

// For H.264 these are the sequence and picture parameter sets; for HEVC 32 is the video parameter
// set, followed by the same two.
inline bool isParameterSet(int type, VideoCodec codec) {
  return codec == VideoCodec::h264420 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
}

struct Probe {
  std::string codec;
  std::string profile;
  int width = 0;
  int height = 0;
  std::vector<bool> keyFrames;
};

// What ffprobe makes of the frames written one after the other as a raw stream.
inline Probe probe(const std::vector<EncodedFrame>& frames) {
  if (frames.empty()) throw std::runtime_error("nothing to probe");
  // A writable array, because mkstemp puts the name it chose in place of the X's. It also creates
  // the file, which is then opened again by path.
  char pattern[] = "/tmp/varnox-probe-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd < 0) throw std::runtime_error("no temporary file");
  ::close(fd);
  std::string path = pattern;
  {
    // The block closes the stream, so everything is written out before ffprobe reads the file.
    std::ofstream out(path, std::ios::binary);
    for (const EncodedFrame& frame : frames)
      out.write(reinterpret_cast<const char*>(frame.annexBData.data()),
                static_cast<std::streamsize>(frame.annexBData.size()));
  }
  // A raw stream has no container to name its format, so the first frame decides and the others
  // must have the same codec.
  bool h264 = frames.front().codec == VideoCodec::h264420;
  CommandResult result = runCommand(
      {"ffprobe", "-v", "error", "-f", h264 ? "h264" : "hevc", "-show_streams", "-show_frames", "-of", "json", path});
  ::unlink(path.c_str());
  // Checked after the file is removed, so a refusal leaves nothing behind in /tmp.
  if (result.exitCode != 0) throw std::runtime_error("ffprobe refused the stream: " + result.output);
  nlohmann::json json = nlohmann::json::parse(result.output);
  Probe found;
  const nlohmann::json& stream = json.at("streams").at(0);
  found.codec = stream.at("codec_name").get<std::string>();
  found.profile = stream.value("profile", "");
  found.width = stream.at("width").get<int>();
  found.height = stream.at("height").get<int>();
  for (const nlohmann::json& frame : json.at("frames"))
    found.keyFrames.push_back(frame.at("key_frame").get<int>() == 1);
  return found;
}

// Decodes the frames with libavcodec and returns each picture's luma rows.
inline std::vector<std::vector<std::uint8_t>> decodeLuma(const std::vector<EncodedFrame>& frames) {
  const AVCodec* codec =
      avcodec_find_decoder(frames.front().codec == VideoCodec::h264420 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->thread_count = 1;
  if (avcodec_open2(context, codec, nullptr) < 0) throw std::runtime_error("no decoder");
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  std::vector<std::vector<std::uint8_t>> lumas;
  auto receive = [&] {
    // One packet may give no picture or several, so this reads until the decoder has none ready.
    while (avcodec_receive_frame(context, picture) == 0) {
      std::vector<std::uint8_t> luma;
      // Copies row by row because linesize may be larger than the width. The result has no
      // padding, as lumaPsnr() expects.
      for (int y = 0; y < picture->height; ++y)
        luma.insert(luma.end(), picture->data[0] + y * picture->linesize[0],
                    picture->data[0] + y * picture->linesize[0] + picture->width);
      lumas.push_back(std::move(luma));
    }
  };
  for (const EncodedFrame& frame : frames) {
    packet->data = const_cast<std::uint8_t*>(frame.annexBData.data());
    packet->size = static_cast<int>(frame.annexBData.size());
    if (avcodec_send_packet(context, packet) == 0) receive();
  }
  // A null packet tells the decoder that the stream has ended, and it gives out the pictures it
  // was still holding.
  avcodec_send_packet(context, nullptr);
  receive();
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return lumas;
}

// `decoded` must hold width x height bytes of the source's size. An error of 4 in each pixel gives
// a mean square of 16 and about 36.1 dB; an error of 5 gives about 34.2 dB.
inline double lumaPsnr(const platform::VideoPicture& source, const std::vector<std::uint8_t>& decoded) {
  double squared = 0;
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x) {
      double d = source.plane(0)[y * source.stride(0) + x] - decoded[static_cast<std::size_t>(y) * source.width() + x];
      squared += d * d;
    }
  double mse = squared / (static_cast<double>(source.width()) * source.height());
  // Equal pictures would divide by zero, so 99 stands for a perfect match and still compares as a
  // high value.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace varnox::test
