#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/crypto/CtrlCipher.hpp"
#include "core/crypto/UdpCrypto.hpp"
#include "host/server/AbrState.hpp"
#include "host/server/FileReceiver.hpp"
#include "host/server/HostHandshakeMessages.hpp"
#include "host/server/HostMedia.hpp"
#include "host/server/HostSessionOwner.hpp"
#include "host/server/MediaFlow.hpp"
#include "host/server/MediaFlowQueue.hpp"
#include "host/server/MediaSendLink.hpp"
#include "host/server/SessionTransport.hpp"
#include "host/server/VideoSender.hpp"
#include "platform/base/UniqueFd.hpp"
#include "platform/crypto/Curve25519.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchTimer.hpp"

namespace varnox {

// One viewer connection of the host, over TCP or a cloud link's reliable
// channel, from the first byte of its handshake to its stop: it pairs or
// authenticates the viewer, becomes the server's active session, carries
// the encrypted control stream and the media datagrams, and drives the
// capture, encoder and injector it makes when it becomes active. Its state
// lives on its session queue; the media lock guards what the sending queues
// share with it. Private to the host server.
class ActiveHostSession final : public std::enable_shared_from_this<ActiveHostSession>, private HostMediaEvents {
  struct Passkey {};

 public:
  struct Setup {
    std::shared_ptr<const platform::Ed25519PrivateKey> hostIdentity;
    std::string hostName;
    bool useVirtualDisplay = false;
    // The media port the viewer is told to send to.
    std::uint16_t udpPort = 48111;
    std::weak_ptr<HostSessionOwner> owner;
    std::shared_ptr<HostMediaFactory> media;
    std::filesystem::path receiveFolder;
    std::chrono::steady_clock::duration handshakeTimeout = std::chrono::seconds(10);
    platform::MonotonicClock* clock = &platform::MonotonicClock::system();
  };

  // At most this many UDP flows that have not carried its datagrams yet.
  static constexpr std::size_t maxUnlatchedFlows = 8;

  static std::shared_ptr<ActiveHostSession> overTcp(platform::UniqueFd connection, Setup setup);
  static std::shared_ptr<ActiveHostSession> overChannel(std::shared_ptr<HostReliableChannel> channel, Setup setup);
  ActiveHostSession(Passkey, Setup setup);
  ~ActiveHostSession() override;
  ActiveHostSession(const ActiveHostSession&) = delete;
  ActiveHostSession& operator=(const ActiveHostSession&) = delete;

  // Arms the handshake watchdog and starts the transport; once.
  void start();
  // Any thread, any number of times: the first stop tears down, on the
  // session queue, and then tells the owner.
  void stop();
  // A stop the host chose (its user disconnected the viewer, another viewer
  // took over, hosting stopped): the viewer is told goodbye first, so that it
  // does not come back by itself.
  void stopWithGoodbye();
  // Takes a flow of the media port; a stopped session cancels it.
  void attachIncomingUdp(std::shared_ptr<MediaFlow> flow);

  // Any thread.
  bool isStopped() const { return link_->stopped(); }
  const std::string& transportTier() const { return transport_->tier(); }

  // Seals and sends one control message after the handshake; dropped before
  // the keys exist, after the stop, and when it would not fit one frame. Any thread.
  void sendEncryptedControl(const nlohmann::json& message);

 private:
  struct AuthState;

  // Main-thread work through the owner, when there is one.
  template <typename F>
  void onOwner(F work);
  // Work on the session queue while the session exists.
  template <typename F>
  void onQueue(F work);

  void begin();
  void readInitialHandshake();
  void handleFirstFrame(std::optional<Bytes> frame);

  void handlePairHello(const HostHandshakeMessages::PairHello& hello);
  void sendPairChallenge(const HostHandshakeMessages::PairHello& hello);
  void handlePairConfirm(const PairingAttempt& attempt, std::optional<Bytes> frame);
  void finishPairing(const PairingVerdict& verdict);

  void handleAuthHello(const HostHandshakeMessages::AuthHello& hello);
  void sendAuthChallenge(std::shared_ptr<AuthState> auth);
  void handleAuthVerify(std::shared_ptr<AuthState> auth, std::optional<Bytes> frame);
  void finishAuthentication(bool locked);
  void startStreaming(HostMediaSet& made);

  void writePlainJson(const nlohmann::json& message);
  void writePlainJsonAndStop(const nlohmann::json& message);
  void sealAndWrite(const Bytes& plaintext);

  void startEncryptedControlStream();
  bool processEncryptedControlFrame(const Bytes& frame);
  bool dispatchControl(const std::string& type, const nlohmann::json& message);
  void handleUnlock(std::string pin);
  void refuseUnlock(const std::string& message, platform::MonotonicClock::TimePoint answerAt);
  // Runs `work` on the session queue once the session's clock reads
  // `deadline`, unless the session has gone by then.
  void onQueueAt(platform::MonotonicClock::TimePoint deadline, std::function<void(ActiveHostSession&)> work);

  void performStop(bool reportEnd);

  // The stream: capture configuration, status, display list.
  struct StreamRequest {
    int width = 1920;
    int height = 1080;
    double scale = 2.0;
    int maxFps = 60;
    VideoCodec codec = VideoCodec::hevc420;
    int bitrateKbps = 25000;
    bool audioEnabled = true;
    bool tvTrackpadMode = false;
    bool clientCursor = true;
    bool autoBitrate = true;
  };
  void handleStreamMessage(const std::string& type, const nlohmann::json& message);
  void startOrReconfigureCapture(const StreamRequest& request);
  void reconfigureEncoder();
  void sendSessionStatus();
  double activeFpsSnapshot();
  void sendDisplayList();
  std::optional<DisplayBounds> mainDisplayBounds();

  // Input and media.
  void handleReliableInput(const nlohmann::json& event);
  void handleFastInput(ByteView payload);
  void handleIncomingMediaDatagram(ByteView datagram, const std::shared_ptr<MediaFlow>& flow);
  void admitVideoFrame(std::shared_ptr<const EncodedFrame> frame);

  // HostMediaEvents
  void encodedFrame(std::shared_ptr<const EncodedFrame> frame) override;
  void opusPacket(Bytes packet, std::uint64_t ptsUs) override;
  void cursorShape(CursorShapeUpdate update) override;
  void cursorPosition(bool visible, float x, float y) override;
  void captureStopped(std::string error) override;
  void soundStopped(std::string reason) override;
  void localClipboardChanged(std::string text) override;

  const Setup setup_;
  platform::DispatchQueue queue_;
  platform::DispatchQueue fastMediaQueue_;
  // On the pool made for waiting: the media objects are made, stopped and
  // released here, as all three wait for their servers and threads.
  platform::DispatchQueue mediaQueue_;
  std::unique_ptr<SessionTransport> transport_;
  // The media lock and what it guards, shared with the sending queues.
  std::shared_ptr<MediaSendLink> link_;

  // Fast-media queue only.
  std::uint32_t audioSeq_ = 0;
  Bytes audioSealed_;
  Bytes cursorSealed_;

  // Session queue only.
  std::unique_ptr<platform::DispatchTimer> handshakeWatchdog_;
  std::optional<CtrlCipher> txCtrl_;
  std::optional<CtrlCipher> rxCtrl_;
  std::optional<UdpCrypto> udpRxCrypto_;
  std::uint64_t sessionId_ = 0;
  MediaFlowQueue pendingUdpConns_{maxUnlatchedFlows};
  bool hostLocked_ = false;
  bool hasBoundUdp_ = false;
  // Every restart of the capture (a stream setting changed) meets a missing
  // sound server again; the viewer hears of it once.
  bool toldSoundStopped_ = false;
  std::uint64_t clipboardSeq_ = 0;
  Bytes received_;
  HostMediaSet media_;
  std::unique_ptr<VideoSender> videoSender_;
  std::optional<AbrState> abr_;
  std::unique_ptr<FileReceiver> files_;
  std::uint64_t captureGeneration_ = 0;
  double lastEncodeMs_ = 0;
  int activeWidth_ = 0;
  int activeHeight_ = 0;
  double activeScale_ = 2.0;
  int activeMaxFps_ = 60;
  VideoCodec activeCodec_ = VideoCodec::hevc420;
  int activeBitrateKbps_ = 25000;
  bool activeAudioEnabled_ = true;
  bool activeTvTrackpadMode_ = false;
  bool activeClientCursor_ = true;
  std::string activeDisplayLabel_;
  std::string activeDisplayIdStr_ = "virtual";
  std::optional<std::uint32_t> pinnedPhysicalDisplayID_;
  int frameCountWindow_ = 0;
  platform::MonotonicClock::TimePoint fpsWindowStart_;
  double lastMeasuredFps_ = 0;
};

template <typename F>
void ActiveHostSession::onQueue(F work) {
  queue_.async([weak = weak_from_this(), work = std::move(work)]() mutable {
    if (auto self = weak.lock()) work(*self);
  });
}

template <typename F>
void ActiveHostSession::onOwner(F work) {
  std::shared_ptr<HostSessionOwner> current = setup_.owner.lock();
  if (!current) return;
  current->mainExecutor().post([weak = weak_from_this(), weakOwner = setup_.owner, work = std::move(work)]() mutable {
    auto self = weak.lock();
    auto owner = weakOwner.lock();
    if (self && owner) work(*self, *owner);
  });
}

}  // namespace varnox
