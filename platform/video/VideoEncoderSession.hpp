#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Bytes.hpp"
#include "platform/base/UniqueHandle.hpp"
#include "platform/video/VideoPicture.hpp"

struct AVCodecContext;
struct AVBufferRef;
struct AVPacket;
struct AVFrame;

namespace varnox::platform {

enum class EncoderProfile { h264Main, h264High, hevcMain };
// A hardware encoder through VAAPI on a render node, or x264 / x265.
enum class EncoderBackend { vaapi, software };

struct EncoderConfig {
  EncoderProfile profile = EncoderProfile::h264Main;
  EncoderBackend backend = EncoderBackend::software;
  int width = 0;
  int height = 0;
  int fps = 60;
  std::int64_t bitRate = 0;     // bits per second, on average
  std::int64_t maxRate = 0;     // bits per second over the buffer's window
  std::int64_t bufferBits = 0;  // rate-control buffer: also the most one frame can take
  int keyFrameInterval = 0;     // frames
  int threads = 4;
  // H.264 only: arithmetic coding, which Main and High allow and x264's
  // fastest preset leaves out.
  bool cabac = true;
};

// The libavcodec encoder for a profile on a backend: "libx264", "hevc_vaapi", ...
const char* encoderName(EncoderProfile profile, EncoderBackend backend);

// The render node VAAPI would use, or empty when this machine has none.
std::string vaapiRenderNode();

// One open libavcodec encoder of one size for low latency: no B-frames, no
// look-ahead, one picture in and its packet out; parameter sets in band
// before every key frame; key frames only when asked for. Used from one
// thread at a time.
class VideoEncoderSession {
 public:
  struct Packet {
    Bytes annexB;  // every unit behind a 4-byte start code
    bool keyFrame = false;
    std::int64_t index = 0;  // the picture's position in submission order, from 0
  };

  // Nothing when the encoder cannot be opened, with the reason (naming the
  // encoder) in whyNot.
  static std::unique_ptr<VideoEncoderSession> open(const EncoderConfig& config, std::string& whyNot);
  ~VideoEncoderSession();
  VideoEncoderSession(const VideoEncoderSession&) = delete;
  VideoEncoderSession& operator=(const VideoEncoderSession&) = delete;

  const EncoderConfig& config() const { return config_; }
  // "libx264", "hevc_vaapi", ...
  const std::string& encoderName() const { return name_; }

  // Changes the rates of the running encoder without a key frame; false
  // when this encoder cannot change them in place (then reopen it).
  bool updateRates(int fps, std::int64_t bitRate, std::int64_t maxRate, std::int64_t bufferBits);

  // How many pictures the encoder took so far: the index the next one gets.
  std::int64_t submitted() const { return nextIndex_; }

  // Submits the next picture (of the session's size) and appends the
  // packets that are ready to `out`. Returns 0 or the libavcodec error.
  int encode(const VideoPicture& picture, bool forceKeyFrame, std::vector<Packet>& out);

 private:
  VideoEncoderSession(EncoderConfig config, std::string name);
  int drain(std::vector<Packet>& out);

  struct FreeContext {
    void operator()(AVCodecContext* context) const;
  };
  struct FreeBuffer {
    void operator()(AVBufferRef* buffer) const;
  };
  struct FreePacket {
    void operator()(AVPacket* packet) const;
  };
  struct FreeFrame {
    void operator()(AVFrame* frame) const;
  };

  EncoderConfig config_;
  std::string name_;
  std::unique_ptr<AVBufferRef, FreeBuffer> device_;
  std::unique_ptr<AVBufferRef, FreeBuffer> hwFrames_;
  std::unique_ptr<AVCodecContext, FreeContext> context_;
  std::unique_ptr<AVPacket, FreePacket> packet_;
  // Reused for every submission: a reference to the picture, or the
  // hardware surface it is uploaded to.
  std::unique_ptr<AVFrame, FreeFrame> input_;
  std::int64_t nextIndex_ = 0;
  // The frame rate the encoder was opened with: rate control counts in
  // frames of that rate, so other rates are given as scaled bit rates.
  int openedFps_ = 0;
};

}  // namespace varnox::platform
