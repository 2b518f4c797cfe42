// The session's three timers: keepalive, stale frames and receive feedback.
#include "core/media/NetFeedbackPacket.hpp"
#include "viewer/client/FeedbackReport.hpp"
#include "viewer/client/VarnoxClientInternals.hpp"

namespace varnox {

// Keepalive runs on the network queue; the other two run on the UDP queue because they read the
// reassembler. The weak pointer keeps timers owned by the client from holding it alive.
void VarnoxClient::startKeepaliveAndFeedbackTimers(std::uint64_t generation) {
  // Each tick belongs to the session it was started for.
  auto current = [weak = weak_from_this(), generation]() -> std::shared_ptr<VarnoxClient> {
    // The shared pointer returned here keeps the client alive for the length of the tick.
    auto self = weak.lock();
    return self && self->isCurrent(generation) ? self : nullptr;
  };
  keepaliveTimer_ = std::make_unique<platform::DispatchTimer>(netQueue_, tunables_.keepaliveFirst,
                                                              tunables_.keepalivePeriod, [current] {
                                                                if (auto self = current()) self->keepaliveTick();
                                                              });
  staleFrameTimer_ = std::make_unique<platform::DispatchTimer>(udpQueue_, tunables_.staleCheckFirst,
                                                               tunables_.staleCheckPeriod, [current] {
                                                                 if (auto self = current()) self->staleFrameCheck();
                                                               });
  feedbackTimer_ = std::make_unique<platform::DispatchTimer>(udpQueue_, tunables_.feedbackFirst,
                                                             tunables_.feedbackPeriod, [current, generation] {
                                                               if (auto self = current())
                                                                 self->feedbackTick(generation);
                                                             });
}

void VarnoxClient::keepaliveTick() {
  // Until a first pong is recorded, silence is not judged. Once the limit is passed the tick ends
  // here, without a bind or ping for the lost session.
  if (lastPongTime_ && mediaClock_.now() - *lastPongTime_ > tunables_.hostSilenceLimit) return handleConnectionLost();
  // The bind keeps the host's idea of the viewer's UDP address fresh.
  sendUdpPacket(UdpKind::udpBind, {});
  sendPingOnNetQueue();
}

void VarnoxClient::sendPingOnNetQueue() {
  sendMessageOnNetQueue({{"type", "ping"}, {"ts_us", env_.wallClockMicros()}});
}

void VarnoxClient::staleFrameCheck() {
  double rtt = 0;
  {
    // The round-trip time is copied under the lock, which is released before the reassembler is
    // searched.
    std::lock_guard lock(stateLock_);
    rtt = latestRttMs_;
  }
  // Half the round trip plus 80 ms, held between 80 and 220: 0 ms gives 80, 100 ms gives 130, and
  // from 280 ms upwards it stays at 220.
  const double threshold = std::min(std::max(rtt * 0.5 + 80, 80.0), 220.0);
  if (media_.reassembler().hasStaleIncomplete(threshold)) requestIdr();
}

void VarnoxClient::feedbackTick(std::uint64_t generation) {
  // The counts are taken and zeroed in one step, here on the UDP queue; the
  // rest needs the network queue's state.
  const FeedbackReport::Window window = FeedbackReport::summarize(media_.reassembler().takeWindowStats());
  // The session may change while this waits in the queue, so the generation is checked again
  // before the statistics are touched.
  netQueue_.async([weak = weak_from_this(), window, generation] {
    auto self = weak.lock();
    if (!self || !self->isCurrent(generation)) return;
    // Permille to percent: 25 becomes 2.5. The loss is that of the latest window, while the two
    // counts below add up over the windows.
    self->stats_.lossPct = window.lossPermille / 10.0;
    self->stats_.fecRecovered += window.fecRecovered;
    self->stats_.droppedFrames += window.droppedFrames;
    // Without a remembered request this is false, so automatic bitrate is not reported as off.
    const bool autoBitrateOff = self->lastRequest_ && !self->lastRequest_->autoBitrate;
    const NetFeedbackPacket record =
        FeedbackReport::packet(window, self->stats_.rttMs, self->rttWindowMs_, autoBitrateOff);
    self->sendUdpPacket(UdpKind::netFeedback, record.encode());
  });
}

}  // namespace varnox
