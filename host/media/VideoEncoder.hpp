#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/model/VideoCodec.hpp"
#include "host/media/EncodedFrame.hpp"
#include "platform/base/MonotonicClock.hpp"
#include "platform/dispatch/DispatchPool.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/video/VideoEncoderSession.hpp"
#include "platform/video/VideoPicture.hpp"

namespace varnox {

// Turns captured pictures into encoded frames for the lowest delay: no
// frame reordering, one picture in and its frame out, key frames only on
// request (and for the first picture of every encoder session). HEVC is
// asked for as HEVC, else H.264 High; H.264 as H.264 Main. A hardware
// encoder is tried first where a render node exists, then x265 or x264;
// x265 only while size times frame rate stays within what software HEVC
// holds in real time. Every operation returns at once: the work runs in
// order on the encoder's own thread, where onEncodedFrame is called.
//
// At most one picture waits for the encoder: a newer one takes its place,
// so a picture never waits behind another that is out of date already.
// When no new picture comes for a few frame intervals (the screen is at
// rest), the last one is encoded again, once a frame interval for up to
// two seconds: each pass codes more of what the one before left out, within the
// rate control's budget, so that text at rest converges on its source.
class VideoEncoder {
 public:
  using PresentationTime = std::optional<std::chrono::nanoseconds>;

  // What the encoder sets up for a bitrate and frame rate (after clamping).
  struct RateControl {
    std::int64_t bitRate = 0;     // bits per second
    std::int64_t maxRate = 0;     // bits per second, over a one-second window
    std::int64_t bufferBits = 0;  // rate-control buffer, small enough for a key frame to fit one video frame
    int fps = 0;
    int keyFrameInterval = 0;  // frames: 600 seconds' worth

    // Sets the rate fields of an encoder configuration; the rest is the caller's.
    void applyTo(platform::EncoderConfig& config) const;
  };
  static RateControl rateControlFor(int bitrateKbps, int maxFps);

  // Pixels per second software HEVC encodes in real time on a machine of
  // the kind we measured; above it HEVC requests are served with H.264.
  static constexpr std::int64_t softwareHevcPixelRate = 1920LL * 1080 * 30;

  // A snapshot for the owner's statistics and for tests.
  struct State {
    VideoCodec requestedCodec = VideoCodec::hevc420;
    VideoCodec activeCodec = VideoCodec::hevc420;
    int bitrateKbps = 0;
    int maxFps = 0;
    std::string encoderName;  // empty while no encoder session is open
    int width = 0;
    int height = 0;
  };

  explicit VideoEncoder(platform::MonotonicClock& clock = platform::MonotonicClock::system(),
                        bool refineStillPictures = true);
  // Tears the encoder down; queued work that has not run is dropped.
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // Set once, before the first picture; the frame is the receiver's to keep.
  std::function<void(EncodedFrame&&)> onEncodedFrame;
  // Set once: called when an encoder could not be used, naming it, why and
  // what comes next (for the owner's log).
  std::function<void(const std::string&)> onEncoderFallback;

  void configure(VideoCodec codec, int bitrateKbps, int maxFps);
  void requestIdr();
  void encode(std::shared_ptr<const platform::VideoPicture> picture, PresentationTime pts);
  void invalidate();
  // Waits for the queued work; not from onEncodedFrame.
  State state() const;

 private:
  struct Candidate {
    VideoCodec codec;
    platform::EncoderProfile profile;
    platform::EncoderBackend backend;
    auto key() const { return std::make_pair(static_cast<int>(profile), static_cast<int>(backend)); }
  };
  struct Submission {
    std::int64_t index;
    std::uint64_t ptsUs;
    platform::MonotonicClock::TimePoint submitted;
  };

  std::vector<Candidate> candidatesFor(int width, int height) const;
  bool overSoftwareHevcBudget(int width, int height) const;
  void configureOnQueue(VideoCodec codec, int bitrateKbps, int maxFps);
  void encodeOnQueue(const std::shared_ptr<const platform::VideoPicture>& picture, PresentationTime pts);
  void encodePendingOnQueue();
  // A new picture (or a key frame of the last one) was encoded: passes of
  // refinement are due once the screen stays at rest.
  void restartRefinementOnQueue();
  void refineOnQueue(std::uint64_t serial);
  bool pictureWaiting();
  void createSessionOnQueue(int width, int height);
  void tearDownOnQueue();
  void forceKeyFrameOnQueue();
  void handleEncodedPacket(platform::VideoEncoderSession::Packet& packet);
  void noteFallback(const std::string& text);

  platform::MonotonicClock& clock_;
  const bool refineStillPictures_;
  std::unique_ptr<platform::DispatchPool> pool_;
  std::unique_ptr<platform::DispatchQueue> queue_;

  // Everything below is touched on the queue only.
  bool closed_ = false;
  std::unique_ptr<platform::VideoEncoderSession> session_;
  int width_ = 0;
  int height_ = 0;
  VideoCodec requestedCodec_ = VideoCodec::hevc420;
  VideoCodec activeCodec_ = VideoCodec::hevc420;
  int bitrateKbps_ = 25000;
  int maxFps_ = 60;
  std::uint32_t frameCounter_ = 0;
  int consecutiveEncodeErrors_ = 0;
  bool forceNextIdr_ = true;
  // Encoders that would not open at the current size, so they are not tried
  // for every picture.
  std::set<std::pair<int, int>> refused_;
  std::pair<int, int> refusedSize_;
  std::deque<Submission> submissions_;
  std::vector<platform::VideoEncoderSession::Packet> packets_;
  // The last picture, encoded again when a key frame is asked for on a
  // screen that sends no new picture, and for the refinement.
  std::shared_ptr<const platform::VideoPicture> lastPicture_;
  // Moves on with every picture that starts a refinement anew.
  std::uint64_t stillSerial_ = 0;
  int refinementsLeft_ = 0;

  // The picture waiting for the encoder, and whether a task to take it is
  // queued; set by encode on the capture's thread.
  std::mutex pendingLock_;
  std::shared_ptr<const platform::VideoPicture> pendingPicture_;
  PresentationTime pendingPts_;
  bool pendingQueued_ = false;
};

}  // namespace varnox
