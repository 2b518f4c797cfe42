#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "host/server/AbrState.hpp"
#include "host/server/HostMedia.hpp"
#include "host/server/MediaSendLink.hpp"
#include "platform/base/MonotonicClock.hpp"

namespace varnox {

// How one frame is sent: bursts of fragments with pauses matched to the
// bitrate (none on an uncongested local network), then its parity.
struct PacingPlan {
  int burst = 0;
  std::uint32_t pauseUs = 0;
  int parityGroupSize = 0;

  // The snapshot a frame takes of the adaptive state when it is admitted.
  static PacingPlan of(const AbrState& abr);
  bool operator==(const PacingPlan&) const = default;
};

// The session's video-sending queue: a thread of its own from the first
// frame on, the only place of a session that sleeps, which cuts each
// admitted frame into fragments, seals and sends them one by one with the
// plan's pauses, then sends the parity of the frame's groups. One datagram buffer serves every datagram:
// each fragment is written where its plaintext lies in the datagram and
// sealed there, so nothing is allocated or copied per fragment. Holds the
// session's media link, never the session.
class VideoSender {
 public:
  VideoSender(std::shared_ptr<MediaSendLink> link,
              platform::MonotonicClock& clock = platform::MonotonicClock::system());
  // Ends the thread after the datagram being sent; frames not sent yet are dropped.
  ~VideoSender();
  VideoSender(const VideoSender&) = delete;
  VideoSender& operator=(const VideoSender&) = delete;

  // Queues an admitted frame; the link counts it done however it ends.
  void send(std::shared_ptr<const EncodedFrame> frame, PacingPlan plan);

  // The same work on the caller's thread, for tests and benchmarks, while
  // nothing is queued.
  void packetise(const EncodedFrame& frame, const PacingPlan& plan);

 private:
  void run();
  bool ending() const { return ending_.load(); }

  std::shared_ptr<MediaSendLink> link_;
  platform::MonotonicClock& clock_;
  Bytes datagram_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> ending_{false};
  std::deque<std::pair<std::shared_ptr<const EncodedFrame>, PacingPlan>> frames_;
  std::thread thread_;
};

}  // namespace varnox
