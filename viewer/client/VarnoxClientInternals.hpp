#pragma once

// Pieces of VarnoxClient shared by its source files.

#include <atomic>
#include <functional>
#include <utility>

#include "viewer/client/VarnoxClient.hpp"

namespace varnox {

// A running establishment, or the wait before one, that a newer attempt, a
// teardown or a disconnect cancels. Cancelling runs on the network queue;
// whether it was cancelled may be asked anywhere.
class VarnoxClient::AttemptTask {
 public:
  bool cancelled() const { return cancelled_.load(); }
  void cancel() {
    cancelled_ = true;
    if (auto canceller = std::exchange(canceller_, nullptr)) canceller();
  }
  // What cancelling also stops (the connect under way, the delay).
  void setCanceller(std::function<void()> canceller) { canceller_ = std::move(canceller); }

 private:
  std::atomic<bool> cancelled_{false};
  std::function<void()> canceller_;
};

// Hands what the media path opened to the callbacks, on the UDP queue.
class VarnoxClient::MediaSink final : public MediaReceivePath::Sink {
 public:
  explicit MediaSink(VarnoxClient& client) : client_(client) {}

  void videoFrame(ReassembledVideoFrame frame) override {
    if (client_.callbacks_.onVideoFrame) client_.callbacks_.onVideoFrame(std::move(frame));
  }
  void keyFrameNeeded() override { client_.requestIdr(); }
  void audioPacket(ByteView opus, std::uint64_t ptsUs) override {
    if (client_.callbacks_.onAudioPacket) client_.callbacks_.onAudioPacket(Bytes(opus.begin(), opus.end()), ptsUs);
  }
  void cursorPosition(const CursorPos& position) override {
    client_.postToMain(client_.callbacks_.onCursorPos, position.visible, position.nx, position.ny);
  }

 private:
  VarnoxClient& client_;
};

template <typename Callback, typename... Args>
void VarnoxClient::postToMain(const Callback& callback, Args&&... args) const {
  // The callback and its arguments are taken now; an absent callback delivers nothing.
  if (!callback) return;
  env_.main->post([callback, ... arguments = std::forward<Args>(args)]() mutable { callback(arguments...); });
}

}  // namespace varnox
