/*
 * Sends a session's encoded frames over its media link at a paced rate. send() queues a frame with
 * its plan, and run() takes frames in order on the sender's thread and passes each to packetise().
 * The mutex guards the queue and the start of the thread. Each frame given to send() leads to one
 * frameDone(), whether it was sent, cut short, refused or still queued at the end.
 */
#include "host/server/VideoSender.hpp"

#include <sys/prctl.h>

#include <algorithm>

#include "core/media/VideoFragmentWriter.hpp"

namespace varnox {

PacingPlan PacingPlan::of(const AbrState& abr) {
  PacingPlan plan;
  plan.parityGroupSize = abr.fecGroupSize;
  if (abr.isLan && !abr.congested) return plan;
  plan.burst = abr.congested ? 2 : 4;
  // A burst of about 1,200-byte datagrams per pause keeps the sending rate
  // near the bitrate.
  const std::int64_t k = abr.congested ? 19'200'000 : 38'400'000;
  // Four datagrams are 38,400 bits, so at 8,000 kbps the pause is 38,400,000 / 8,000 = 4,800 µs,
  // and 2,400 µs for the congested burst of two. The floor of 300 also keeps a bitrate of zero
  // from dividing.
  const std::int64_t pause = k / std::max(abr.currentBitrateKbps, 300);
  plan.pauseUs = static_cast<std::uint32_t>(std::clamp<std::int64_t>(pause, 80, 25'000));
  return plan;
}

VideoSender::VideoSender(std::shared_ptr<MediaSendLink> link, platform::MonotonicClock& clock)
    : link_(std::move(link)), clock_(clock), datagram_(VideoFragmentWriter::maxPayloadBytes + UdpCrypto::overhead) {}

VideoSender::~VideoSender() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // The thread has been joined, so the queue is read without the lock.
  for (std::size_t i = 0; i < frames_.size(); ++i) link_->frameDone();
}

void VideoSender::send(std::shared_ptr<const EncodedFrame> frame, PacingPlan plan) {
  {
    std::lock_guard lock(mutex_);
    if (!ending_) {
      frames_.emplace_back(std::move(frame), plan);
      // Started with the first frame: a session that never streams (still
      // locked, or replaced at once by a newer viewer) costs no thread.
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
      wake_.notify_one();
      return;
    }
  }
  link_->frameDone();
}

void VideoSender::run() {
  // The pauses go down to 80 µs: the default timer slack of 50 µs would stretch them.
  ::prctl(PR_SET_TIMERSLACK, 1UL);
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return ending_ || !frames_.empty(); });
    if (ending_) return;
    auto [frame, plan] = std::move(frames_.front());
    frames_.pop_front();
    // Released while sending, so send() does not wait out the pauses.
    lock.unlock();
    packetise(*frame, plan);
    frame.reset();
    lock.lock();
  }
}

void VideoSender::packetise(const EncodedFrame& frame, const PacingPlan& plan) {
  const VideoFrameHeader header{frame.frameId, frame.codec,  frame.isKeyframe, frame.fullRangeBT709,
                                frame.width,   frame.height, frame.ptsUs};
  const std::size_t groupSize = plan.parityGroupSize >= 2 ? static_cast<std::size_t>(plan.parityGroupSize) : 0;
  const std::optional<VideoFragmentWriter> writer = VideoFragmentWriter::make(header, frame.annexBData, groupSize);
  // Without a writer nothing is sent, but the frame still counts as done.
  if (writer) {
    const auto pause = std::chrono::microseconds(plan.pauseUs);
    const MutableByteView payload = MutableByteView(datagram_).subspan(MediaSendLink::plaintextOffset);
    for (std::size_t i = 0; i < writer->fragmentCount(); ++i) {
      if (link_->stopped() || ending()) break;
      const std::size_t length = writer->writeFragment(i, payload);
      link_->sealInPlaceAndSend(UdpKind::videoFrag, datagram_, length, true);
      // With a burst of 4 the pauses follow fragments 4, 8 and so on, counted from 0, so five
      // fragments go out before the first pause.
      if (plan.burst >= 1 && plan.pauseUs != 0 && i != 0 && i % static_cast<std::size_t>(plan.burst) == 0)
        clock_.sleepFor(pause);
    }
    for (std::size_t group = 0; group < writer->parityCount(); ++group) {
      if (link_->stopped() || ending()) break;
      const std::size_t length = writer->writeParity(group, payload);
      link_->sealInPlaceAndSend(UdpKind::videoFec, datagram_, length, true);
    }
  }
  link_->frameDone();
}

}  // namespace varnox
