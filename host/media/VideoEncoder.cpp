#include "host/media/VideoEncoder.hpp"

#include <algorithm>

#include "core/media/VideoFragmentWriter.hpp"

namespace varnox {
namespace {

using platform::EncoderBackend;
using platform::EncoderProfile;

constexpr int minimumSide = 64;
// An encoder session that fails twice in a row (with no frame between) is
// made anew.
constexpr int errorsBeforeRebuild = 2;
// The screen is at rest once no picture came for this many frame intervals.
constexpr int intervalsAtRest = 3;

// x264's slices do not scale past about four threads on 1080p; larger
// pictures have the rows for a few more.
int threadsFor(int width, int height) { return static_cast<std::int64_t>(width) * height > 2560 * 1440 ? 6 : 4; }

std::uint64_t microseconds(std::chrono::nanoseconds time) {
  return time.count() <= 0 ? 0 : static_cast<std::uint64_t>(time.count() / 1000);
}

std::chrono::nanoseconds monotonicNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

const char* profileName(EncoderProfile profile) {
  switch (profile) {
    case EncoderProfile::h264Main:
      return "H.264 Main";
    case EncoderProfile::h264High:
      return "H.264 High";
    case EncoderProfile::hevcMain:
      return "HEVC Main";
  }
  return "";
}

std::string describe(EncoderProfile profile, EncoderBackend backend) {
  return std::string(platform::encoderName(profile, backend)) + " (" + profileName(profile) + ")";
}

}  // namespace

VideoEncoder::RateControl VideoEncoder::rateControlFor(int bitrateKbps, int maxFps) {
  RateControl rate;
  rate.fps = maxFps;
  rate.bitRate = static_cast<std::int64_t>(bitrateKbps) * 1000;
  // The data-rate limit: 1.5 times the bitrate over one second, at least 56000 bytes.
  rate.maxRate = std::max<std::int64_t>(56000, static_cast<std::int64_t>(bitrateKbps) * 1500 / 8) * 8;
  // One second of the limit would let a key frame outgrow what one video
  // frame may carry (2048 fragments), and the packetiser would drop it: the
  // buffer stays an eighth below that, as the encoder may overshoot slightly.
  constexpr std::int64_t frameLimitBits = static_cast<std::int64_t>(VideoFragmentWriter::maxFrameBytes) * 8 * 7 / 8;
  rate.bufferBits = std::min(rate.maxRate, frameLimitBits);
  rate.keyFrameInterval = maxFps * 600;
  return rate;
}

void VideoEncoder::RateControl::applyTo(platform::EncoderConfig& config) const {
  config.fps = fps;
  config.bitRate = bitRate;
  config.maxRate = maxRate;
  config.bufferBits = bufferBits;
  config.keyFrameInterval = keyFrameInterval;
}

VideoEncoder::VideoEncoder(platform::MonotonicClock& clock, bool refineStillPictures)
    : clock_(clock),
      refineStillPictures_(refineStillPictures),
      pool_(std::make_unique<platform::DispatchPool>(1)),
      queue_(std::make_unique<platform::DispatchQueue>("video encoding", *pool_)) {}

VideoEncoder::~VideoEncoder() {
  queue_->sync([this] {
    closed_ = true;
    tearDownOnQueue();
    lastPicture_.reset();
  });
  pendingPicture_.reset();
  // Stops the encoder's thread; timers still waiting never run.
  queue_.reset();
  pool_.reset();
}

void VideoEncoder::configure(VideoCodec codec, int bitrateKbps, int maxFps) {
  queue_->async([this, codec, bitrateKbps, maxFps] {
    if (!closed_) configureOnQueue(codec, bitrateKbps, maxFps);
  });
}

void VideoEncoder::requestIdr() {
  queue_->async([this] {
    if (!closed_) forceKeyFrameOnQueue();
  });
}

void VideoEncoder::encode(std::shared_ptr<const platform::VideoPicture> picture, PresentationTime pts) {
  std::shared_ptr<const platform::VideoPicture> replaced;
  bool queue = false;
  {
    std::lock_guard lock(pendingLock_);
    replaced = std::exchange(pendingPicture_, std::move(picture));
    pendingPts_ = pts;
    queue = !std::exchange(pendingQueued_, true);
  }
  // The replaced picture goes back to the capture outside the lock.
  replaced.reset();
  if (queue) queue_->async([this] { encodePendingOnQueue(); });
}

void VideoEncoder::encodePendingOnQueue() {
  std::shared_ptr<const platform::VideoPicture> picture;
  PresentationTime pts;
  {
    std::lock_guard lock(pendingLock_);
    picture = std::move(pendingPicture_);
    pendingPicture_.reset();
    pts = pendingPts_;
    pendingQueued_ = false;
  }
  if (closed_ || !picture) return;
  encodeOnQueue(picture, pts);
  restartRefinementOnQueue();
}

bool VideoEncoder::pictureWaiting() {
  std::lock_guard lock(pendingLock_);
  return pendingQueued_;
}

void VideoEncoder::restartRefinementOnQueue() {
  const std::uint64_t serial = ++stillSerial_;
  if (!refineStillPictures_) return;
  // Two seconds' worth: what a change of the whole screen costs of the
  // budget is paid back first, then the passes bring the quality up.
  refinementsLeft_ = 2 * maxFps_;
  queue_->after(std::chrono::nanoseconds(intervalsAtRest * 1'000'000'000LL / maxFps_),
                [this, serial] { refineOnQueue(serial); });
}

void VideoEncoder::refineOnQueue(std::uint64_t serial) {
  // A newer picture, one on its way, or a torn-down session ends the passes.
  if (closed_ || serial != stillSerial_ || refinementsLeft_ <= 0 || !lastPicture_ || !session_ || pictureWaiting())
    return;
  --refinementsLeft_;
  encodeOnQueue(lastPicture_, monotonicNow());
  if (refinementsLeft_ > 0)
    queue_->after(std::chrono::nanoseconds(1'000'000'000 / maxFps_), [this, serial] { refineOnQueue(serial); });
}

void VideoEncoder::invalidate() {
  queue_->async([this] {
    if (closed_) return;
    tearDownOnQueue();
    lastPicture_.reset();
    std::lock_guard lock(pendingLock_);
    pendingPicture_.reset();
  });
}

VideoEncoder::State VideoEncoder::state() const {
  return queue_->sync([this] {
    return State{
        requestedCodec_, activeCodec_, bitrateKbps_, maxFps_, session_ ? session_->encoderName() : std::string(),
        width_,          height_};
  });
}

std::vector<VideoEncoder::Candidate> VideoEncoder::candidatesFor(int width, int height) const {
  bool hardware = !platform::vaapiRenderNode().empty();
  std::vector<Candidate> candidates;
  auto add = [&](VideoCodec codec, EncoderProfile profile) {
    if (hardware) candidates.push_back({codec, profile, EncoderBackend::vaapi});
    if (profile != EncoderProfile::hevcMain || !overSoftwareHevcBudget(width, height))
      candidates.push_back({codec, profile, EncoderBackend::software});
  };
  if (requestedCodec_ == VideoCodec::h264420) {
    add(VideoCodec::h264420, EncoderProfile::h264Main);
  } else {
    // 4:4:4 is never produced: it is served as 4:2:0.
    add(VideoCodec::hevc420, EncoderProfile::hevcMain);
    add(VideoCodec::h264420, EncoderProfile::h264High);
  }
  candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                  [this](const Candidate& c) { return refused_.count(c.key()) > 0; }),
                   candidates.end());
  return candidates;
}

bool VideoEncoder::overSoftwareHevcBudget(int width, int height) const {
  return static_cast<std::int64_t>(width) * height * maxFps_ > softwareHevcPixelRate;
}

void VideoEncoder::configureOnQueue(VideoCodec codec, int bitrateKbps, int maxFps) {
  VideoCodec previous = requestedCodec_;
  requestedCodec_ = codec;
  bitrateKbps_ = std::clamp(bitrateKbps, 300, 100000);
  maxFps_ = std::clamp(maxFps, 15, 120);
  if (codec != previous) {
    tearDownOnQueue();
    forceKeyFrameOnQueue();
    return;
  }
  if (!session_) return;
  // A new frame rate can move software HEVC across its budget: the session
  // is made again for the codec the candidates now give.
  std::vector<Candidate> candidates = candidatesFor(width_, height_);
  bool sameChoice = !candidates.empty() && candidates.front().codec == activeCodec_ &&
                    candidates.front().profile == session_->config().profile &&
                    candidates.front().backend == session_->config().backend;
  RateControl rate = rateControlFor(bitrateKbps_, maxFps_);
  if (sameChoice && session_->updateRates(rate.fps, rate.bitRate, rate.maxRate, rate.bufferBits)) return;
  // This encoder takes no new rates while it runs: it is opened again with
  // them, which costs a key frame.
  tearDownOnQueue();
  forceKeyFrameOnQueue();
}

void VideoEncoder::tearDownOnQueue() {
  session_.reset();
  width_ = 0;
  height_ = 0;
  forceNextIdr_ = true;
  consecutiveEncodeErrors_ = 0;
  submissions_.clear();
}

// A key frame is due with the next picture; should the screen send none
// within a frame interval (nothing changed), the last one is sent again.
void VideoEncoder::forceKeyFrameOnQueue() {
  forceNextIdr_ = true;
  auto interval = std::chrono::nanoseconds(1'000'000'000 / maxFps_);
  queue_->after(interval, [this] {
    if (closed_ || !forceNextIdr_ || !lastPicture_) return;
    encodeOnQueue(lastPicture_, monotonicNow());
    restartRefinementOnQueue();
  });
}

void VideoEncoder::createSessionOnQueue(int width, int height) {
  tearDownOnQueue();
  width_ = width;
  height_ = height;
  if (std::make_pair(width, height) != refusedSize_) {
    refused_.clear();
    refusedSize_ = {width, height};
  }
  RateControl rate = rateControlFor(bitrateKbps_, maxFps_);
  std::vector<Candidate> candidates = candidatesFor(width, height);
  if (requestedCodec_ != VideoCodec::h264420 && overSoftwareHevcBudget(width, height) &&
      platform::vaapiRenderNode().empty())
    noteFallback("libx265 cannot keep up with " + std::to_string(width) + "x" + std::to_string(height) + " at " +
                 std::to_string(maxFps_) + " fps; trying " +
                 describe(EncoderProfile::h264High, EncoderBackend::software));
  for (const Candidate& candidate : candidates) {
    platform::EncoderConfig config;
    config.profile = candidate.profile;
    config.backend = candidate.backend;
    config.width = width;
    config.height = height;
    rate.applyTo(config);
    config.threads = threadsFor(width, height);
    std::string whyNot;
    session_ = platform::VideoEncoderSession::open(config, whyNot);
    if (session_) {
      activeCodec_ = candidate.codec;
      forceNextIdr_ = true;
      return;
    }
    refused_.insert(candidate.key());
    const Candidate* next = &candidate + 1;
    noteFallback(whyNot +
                 (next != candidates.data() + candidates.size()
                      ? "; trying " + describe(next->profile, next->backend)
                      : std::string("; no encoder left for ") + std::to_string(width) + "x" + std::to_string(height)));
  }
}

void VideoEncoder::encodeOnQueue(const std::shared_ptr<const platform::VideoPicture>& picture, PresentationTime pts) {
  lastPicture_ = picture;
  const int width = picture->width();
  const int height = picture->height();
  if (width < minimumSide || height < minimumSide) return;
  if (!session_ || width != width_ || height != height_) createSessionOnQueue(width, height);
  if (!session_) return;

  bool forceKeyFrame = std::exchange(forceNextIdr_, false);
  const std::int64_t index = session_->submitted();
  submissions_.push_back({index, pts ? microseconds(*pts) : 0, clock_.now()});
  packets_.clear();
  int status = session_->encode(*picture, forceKeyFrame, packets_);
  if (status != 0) {
    if (session_->submitted() == index) submissions_.pop_back();
    // The key frame this picture was to be is still owed.
    forceNextIdr_ = forceNextIdr_ || forceKeyFrame;
    if (++consecutiveEncodeErrors_ >= errorsBeforeRebuild) tearDownOnQueue();
    return;
  }
  for (platform::VideoEncoderSession::Packet& packet : packets_) handleEncodedPacket(packet);
}

void VideoEncoder::handleEncodedPacket(platform::VideoEncoderSession::Packet& packet) {
  while (!submissions_.empty() && submissions_.front().index < packet.index) submissions_.pop_front();
  if (submissions_.empty() || submissions_.front().index != packet.index) return;
  Submission submission = submissions_.front();
  submissions_.pop_front();
  if (packet.annexB.empty()) return;

  consecutiveEncodeErrors_ = 0;
  EncodedFrame frame;
  frame.frameId = ++frameCounter_;
  frame.codec = activeCodec_;
  frame.isKeyframe = packet.keyFrame;
  frame.fullRangeBT709 = false;
  frame.width = static_cast<std::uint16_t>(std::min(width_, 65535));
  frame.height = static_cast<std::uint16_t>(std::min(height_, 65535));
  frame.ptsUs = submission.ptsUs;
  frame.encodeMs = std::chrono::duration<double, std::milli>(clock_.now() - submission.submitted).count();
  frame.annexBData = std::move(packet.annexB);
  if (onEncodedFrame) onEncodedFrame(std::move(frame));
}

void VideoEncoder::noteFallback(const std::string& text) {
  if (onEncoderFallback) onEncoderFallback(text);
}

}  // namespace varnox
