#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/crypto/CtrlCipher.hpp"
#include "core/crypto/UdpKind.hpp"
#include "core/media/ReassembledVideoFrame.hpp"
#include "core/model/ConnectionPhase.hpp"
#include "core/model/CursorShapePacket.hpp"
#include "core/model/FileTransferAck.hpp"
#include "core/model/HostProfile.hpp"
#include "core/model/RemoteDisplayInfo.hpp"
#include "core/model/RemoteInput.hpp"
#include "core/model/SessionStats.hpp"
#include "core/store/ClientIdentity.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/base/MonotonicClock.hpp"
#include "platform/dispatch/BlockingTask.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchTimer.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "platform/net/PathMonitor.hpp"
#include "platform/net/TcpConnection.hpp"
#include "platform/net/UdpConnection.hpp"
#include "viewer/client/ClientChannel.hpp"
#include "viewer/client/ClientTunables.hpp"
#include "viewer/client/CloudConnector.hpp"
#include "viewer/client/InitialStreamRequest.hpp"
#include "viewer/client/MediaReceivePath.hpp"

namespace varnox {

struct HostControlMessage;

// What pairing runs on: this device's identity (the keychain's by default)
// and the durations, of which pairing uses the direct connect time-out and
// the plain read and write time-outs.
struct PairingEnvironment {
  std::function<ClientIdentity()> identity;
  ClientTunables tunables;
};

// The viewer's connection to one host: the signed handshake over the direct
// TCP road (or over the reliable channel of the cloud road), the encrypted
// control channel, the media datagrams and the callbacks that report them.
//
// Threads: the network queue owns the control channel and almost all session
// state; the UDP queue owns the datagram cipher and the reassembler and
// delivers video frames and audio packets; a state lock guards only the
// stopped flag, the generation, the latest round-trip time, the
// automatic-reconnect flag and the two datagram transports. Every
// asynchronous step carries the generation it was started for and does
// nothing once the client was stopped or restarted, also after each hop
// between queues. Callbacks that reach the user interface run on the main
// executor, in the order they were posted.
class VarnoxClient : public std::enable_shared_from_this<VarnoxClient> {
  struct Passkey {};

 public:
  using Duration = ClientTunables::Duration;
  using TcpHandle = std::shared_ptr<platform::TcpConnection>;
  // Makes the network path monitor, whose updates run on the given executor.
  using PathMonitorFactory = std::function<std::unique_ptr<platform::PathMonitor>(
      boost::asio::any_io_executor, platform::PathMonitor::UpdateHandler)>;

  // Installed once, before the first connect, and only read afterwards.
  struct Callbacks {
    std::function<void(const ConnectionPhase&)> onPhaseChanged;
    std::function<void(const SessionStats&)> onStatsChanged;
    // On the UDP queue; the consumer hands the frame on to its own queue.
    std::function<void(ReassembledVideoFrame)> onVideoFrame;
    // On the UDP queue: one Opus packet and its presentation time.
    std::function<void(Bytes, std::uint64_t)> onAudioPacket;
    std::function<void(const std::string&)> onRemoteClipboard;
    std::function<void(const Bytes&)> onRemoteClipboardImage;
    std::function<void(const std::vector<RemoteDisplayInfo>&, const std::string&)> onDisplayList;
    std::function<void(const FileTransferAck&)> onFileAck;
    std::function<void(const CursorShapePacket&)> onCursorShape;
    std::function<void(bool, float, float)> onCursorPos;
    std::function<void(const std::optional<std::string>&)> onHostLockRequired;
    std::function<void()> onHostUnlocked;
    std::function<void(const std::string&)> onErrorMessage;
  };

  // What the client runs on. Everything it points to must outlive the client.
  struct Environment {
    platform::MainExecutor* main = nullptr;
    // This device's identity (the keychain store's by default).
    std::function<ClientIdentity()> identity;
    ClientTunables tunables;
    // Liveness, key-frame pacing and the reassembler's stamps.
    platform::MonotonicClock* mediaClock = &platform::MonotonicClock::system();
    // Microseconds since the Unix epoch, for the round-trip time.
    std::function<std::uint64_t()> wallClockMicros;
    // The cloud road; without it a host without a reachable address fails
    // with "No reachable host address".
    std::shared_ptr<CloudConnector> cloud;
    // The routing messages of the kernel by default.
    PathMonitorFactory pathMonitors;
  };

  static std::shared_ptr<VarnoxClient> create(Environment environment);
  VarnoxClient(Passkey, Environment environment);
  // Cancels the tasks, timers and transports; sends and reports nothing.
  ~VarnoxClient();
  VarnoxClient(const VarnoxClient&) = delete;
  VarnoxClient& operator=(const VarnoxClient&) = delete;

  // Before the first connect or disconnect.
  void setCallbacks(Callbacks callbacks);

  // Both wait for the network queue, so neither may be called on it.
  // connect ends any previous session (reporting disconnected), reports
  // connecting and starts establishing; the outcome arrives as phases.
  void connect(const HostProfile& host, const InitialStreamRequest& initial);
  // Stops the client and reports disconnected; with sendBye and a completed
  // handshake, one goodbye message leaves before the transports close.
  void disconnect(bool sendBye);

  bool autoReconnectEnabled() const;
  void setAutoReconnectEnabled(bool enabled);

  // Fast input as datagrams: lost ones are not repeated.
  void sendFastPointerRel(float dx, float dy);
  void sendFastScrollHiRes(float dx, float dy);
  void sendFastPointerAbs(float nx, float ny);
  void sendFastPointerRawRel(float dx, float dy);

  // In-session senders: any thread, no result. Without a session the
  // message is dropped, but the state they keep is updated all the same.
  // Width and height are made even and kept within 320 to 4,096.
  void resizeDisplay(std::int64_t width, std::int64_t height, double scale, std::int64_t maxFps);
  void updateStreamConfig(VideoCodec codec, std::int64_t bitrateKbps, bool audioEnabled, bool tvTrackpadMode,
                          std::optional<bool> clientCursor = std::nullopt,
                          std::optional<std::int64_t> maxFps = std::nullopt,
                          std::optional<bool> autoBitrate = std::nullopt);
  // A key frame, at most once per interval derived from the round-trip time.
  void requestIdr();
  // Texts and images the host refuses to take (beyond its frame limit) are not sent.
  void sendClipboard(std::string text, bool force);
  void sendClipboardImage(Bytes pngData);
  void sendPasteText(std::string text, bool shift);
  void sendUnlockHost(const std::string& pin);
  void listDisplays();
  void selectDisplay(const std::string& displayId);
  void sendKeyChord(const std::vector<std::uint16_t>& evdevCodes);
  void sendReliableInput(const RemoteInput& input);
  // Frames dropped and frames completed with parity since the client was
  // made; the completion runs on the UDP queue.
  void fetchReassemblerCounters(std::function<void(std::int64_t, std::int64_t)> completion);

  // A new attempt at once, keeping the backoff count (the Retry action).
  void reconnectIfPossible();
  // After the application returns: probes the session and reconnects when
  // the host does not answer within the watchdog time.
  void handleForegroundResume();

  // Sends one file of 1 byte to 64 MiB in the background; a file that cannot
  // be read whole is reported through onErrorMessage and nothing of it is
  // sent. The outcome arrives as the host's file_ack.
  void sendFile(std::filesystem::path file, bool deleteAfterSend);

  // Pairs with a host by its PIN. The completion runs once, on a queue of
  // the pairing's own: with the profile to save, or with the failure.
  static void pair(const std::string& host, std::uint16_t port, const std::string& pin,
                   const std::optional<std::string>& expectedServerPubB64, const std::string& clientName,
                   std::function<void(platform::Outcome<HostProfile>)> completion,
                   PairingEnvironment environment = PairingEnvironment{});

  // Plain control I/O before keys exist, for the handshake and for pairing.
  // Completions run on `queue`, the queue the connection reports on.
  static platform::TcpConnection::ConnectAttempt openTcp(const std::string& host, std::uint16_t port,
                                                         const platform::DispatchQueue& queue, Duration timeout,
                                                         std::function<void(platform::Outcome<TcpHandle>)> done);
  static void writePlainJson(const TcpHandle& connection, const platform::DispatchQueue& queue,
                             const nlohmann::json& dict, Duration timeout,
                             std::function<void(platform::Outcome<std::monostate>)> done);
  static void readExact(const TcpHandle& connection, const platform::DispatchQueue& queue, std::size_t count,
                        Duration timeout, Duration minimumReceive, std::function<void(platform::Outcome<Bytes>)> done);
  static void readPlainJson(const TcpHandle& connection, const platform::DispatchQueue& queue, Duration timeout,
                            Duration minimumReceive, std::function<void(platform::Outcome<nlohmann::json>)> done);

 private:
  class Establishment;
  class AttemptTask;
  class MediaSink;
  class FileTransfer;
  using TimePoint = platform::MonotonicClock::TimePoint;

  // State lock.
  bool isCurrent(std::uint64_t generation, const AttemptTask* task = nullptr) const;
  bool isStopped() const;
  std::uint64_t currentGeneration() const;
  std::shared_ptr<ClientChannel> currentChannel() const;

  // Callbacks posted to the main executor with their arguments of the moment.
  template <typename Callback, typename... Args>
  void postToMain(const Callback& callback, Args&&... args) const;
  void notifyPhase(const ConnectionPhase& phase) const;
  void notifyStats() const;

  // Establishment (network queue).
  void startEstablishment(const HostProfile& host, const InitialStreamRequest& initial, std::uint64_t generation,
                          std::shared_ptr<AttemptTask> task);
  void establishmentFailed(const std::exception_ptr& error, std::uint64_t generation, const AttemptTask* task);
  void handleConnectionLost();
  void handleHostGoodbye();
  void scheduleReconnect(const std::string& reason);
  void reconnectNowOnNetQueue();
  void failWithTeardown(const std::string& text);
  void teardownSocketsOnNetQueue();
  void startPathMonitor();
  void handlePathUpdate(const platform::PathStatus& status);
  void sendStartSessionOnNetQueue(const InitialStreamRequest& request);

  // Encrypted control (network queue unless told otherwise).
  void sendEncryptedControlBytes(Bytes plaintext);  // any thread
  void sendMessage(const nlohmann::json& message);  // any thread
  void sealAndSendOnNetQueue(ByteView plaintext);
  void sendMessageOnNetQueue(const nlohmann::json& message);
  void sendCiphertextOnNetQueue(Bytes sealed);
  void startControlReadLoop(const TcpHandle& connection);
  void readNextEncryptedControlFrame(const TcpHandle& connection);
  void openChannelControlFrame(const std::shared_ptr<ClientChannel>& channel, ByteView frame);
  void handleChannelClosed(const std::shared_ptr<ClientChannel>& channel);
  void handleControlPayload(ByteView plaintext);
  void applyControlMessage(const HostControlMessage& message);

  // Media (UDP queue unless told otherwise).
  void startUdp(const std::string& host, std::uint16_t port, std::uint64_t generation);  // network queue
  std::shared_ptr<platform::UdpConnection> currentUdp() const;                           // any queue
  void installMediaKeysOnUdpQueue(std::uint64_t sessionId, const SessionKeys& keys);
  void handleIncomingUdpDatagram(ByteView datagram);  // any thread
  void sendUdpPacket(UdpKind kind, Bytes payload);    // any thread
  void requestIdrOnNetQueue();

  // What the transport has queued and not sent (network queue).
  struct TransportBacklog {
    std::int64_t channelBytes = 0;
    std::size_t tcpBytes = 0;
  };
  TransportBacklog transportBacklog() const;

  // Timers.
  void startKeepaliveAndFeedbackTimers(std::uint64_t generation);  // network queue
  void keepaliveTick();
  void staleFrameCheck();
  void feedbackTick(std::uint64_t generation);
  void sendPingOnNetQueue();

  Environment env_;
  const ClientTunables& tunables_;
  platform::MonotonicClock& mediaClock_;
  Callbacks callbacks_;
  platform::DispatchQueue netQueue_;
  platform::DispatchQueue udpQueue_;

  // Guarded by stateLock_.
  mutable std::mutex stateLock_;
  bool isStopped_ = true;
  std::uint64_t sessionGeneration_ = 0;
  double latestRttMs_ = 0;
  bool autoReconnectEnabled_ = true;
  std::shared_ptr<platform::UdpConnection> udpConn_;
  std::shared_ptr<ClientChannel> rudpChannel_;

  // Network queue.
  TcpHandle tcpConn_;
  std::optional<CtrlCipher> txCtrl_;
  std::optional<CtrlCipher> rxCtrl_;
  std::optional<HostProfile> currentHost_;
  std::optional<InitialStreamRequest> lastRequest_;
  SessionStats stats_;
  std::deque<double> rttWindowMs_;
  std::optional<TimePoint> lastIdrRequestTime_;
  std::optional<TimePoint> lastPongTime_;
  std::string lastClipboardText_;
  std::uint64_t clipboardSeq_ = 0;
  std::shared_ptr<AttemptTask> connectTask_;
  std::shared_ptr<AttemptTask> reconnectTask_;
  std::int64_t reconnectAttempts_ = 0;
  std::unique_ptr<platform::DispatchTimer> keepaliveTimer_;
  std::unique_ptr<platform::DispatchTimer> staleFrameTimer_;
  std::unique_ptr<platform::DispatchTimer> feedbackTimer_;
  std::unique_ptr<platform::DispatchTimer> resumeWatchdog_;
  std::unique_ptr<platform::PathMonitor> pathMonitor_;
  std::optional<platform::PathStatus> lastPathStatus_;
  std::int64_t lastPathInterfaceCount_ = -1;

  // File transfers, each on a thread of its own; joined by the destructor.
  std::mutex transfersLock_;
  std::vector<std::pair<std::shared_ptr<std::atomic<bool>>, platform::BlockingTask>> transfers_;

  // UDP queue.
  MediaReceivePath media_;
  std::unique_ptr<MediaSink> mediaSink_;
};

}  // namespace varnox
