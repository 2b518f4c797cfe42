#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/media/ReassembledVideoFrame.hpp"
#include "core/model/ConnectionPhase.hpp"
#include "core/model/CursorShapePacket.hpp"
#include "core/model/FileTransferAck.hpp"
#include "core/model/HostProfile.hpp"
#include "core/model/RemoteDisplayInfo.hpp"
#include "core/model/RemoteInput.hpp"
#include "core/model/SessionStats.hpp"
#include "core/model/VideoCodec.hpp"
#include "platform/base/Bytes.hpp"

namespace varnox {

// The stream a session asks for when it connects.
struct SessionStreamRequest {
  std::int64_t width = 0;
  std::int64_t height = 0;
  double scale = 1;
  std::int64_t maxFps = 60;
  VideoCodec codec = VideoCodec::hevc420;
  std::int64_t bitrateKbps = 0;
  bool autoBitrate = true;
  bool audioEnabled = true;
  bool tvTrackpadMode = false;
  bool clientCursor = true;
  bool operator==(const SessionStreamRequest&) const = default;
};

// A change of the running stream's settings; the optional ones are sent
// only when given.
struct SessionStreamConfig {
  VideoCodec codec = VideoCodec::hevc420;
  std::int64_t bitrateKbps = 0;
  bool audioEnabled = true;
  bool tvTrackpadMode = false;
  std::optional<bool> clientCursor;
  std::optional<std::int64_t> maxFps;
  std::optional<bool> autoBitrate;
  bool operator==(const SessionStreamConfig&) const = default;
};

// What the session hears from its connection. Video frames and audio
// packets come on the connection's media queue; everything else on the
// main thread. Each may be empty.
struct SessionClientCallbacks {
  std::function<void(ConnectionPhase)> onPhaseChanged;
  std::function<void(SessionStats)> onStatsChanged;
  std::function<void(ReassembledVideoFrame)> onVideoFrame;
  std::function<void(Bytes, std::uint64_t)> onAudioPacket;
  std::function<void(std::string)> onRemoteClipboard;
  std::function<void(Bytes)> onRemoteClipboardImage;
  std::function<void(std::vector<RemoteDisplayInfo>, std::string)> onDisplayList;
  std::function<void(FileTransferAck)> onFileAck;
  std::function<void(CursorShapePacket)> onCursorShape;
  std::function<void(std::optional<std::string>)> onHostLockRequired;
  std::function<void()> onHostUnlocked;
  std::function<void(std::string)> onErrorMessage;
};

// The session's view of its connection to the host: the operations of the
// viewer client that the session engine uses. None reports failure; what
// cannot be sent is dropped.
class SessionClient {
 public:
  virtual ~SessionClient() = default;

  // Installed once, before the first connect.
  virtual void setCallbacks(SessionClientCallbacks callbacks) = 0;
  virtual void setAutoReconnectEnabled(bool enabled) = 0;

  // Main thread; both wait for the connection's own queue.
  virtual void connect(const HostProfile& host, const SessionStreamRequest& request) = 0;
  virtual void disconnect(bool sendBye) = 0;
  // The Retry after a failure.
  virtual void reconnectIfPossible() = 0;

  // Any thread.
  virtual void requestIdr() = 0;
  virtual void updateStreamConfig(const SessionStreamConfig& config) = 0;
  virtual void resizeDisplay(std::int64_t width, std::int64_t height, double scale, std::int64_t maxFps) = 0;

  // Fast input: one datagram each, neither ordered nor repeated.
  virtual void sendFastPointerAbs(float nx, float ny) = 0;
  virtual void sendFastPointerRawRel(float dx, float dy) = 0;
  virtual void sendFastScrollHiRes(float dx, float dy) = 0;
  // Keys, buttons and the other events, in order on the control channel.
  virtual void sendReliableInput(const RemoteInput& input) = 0;

  // Without force, a text equal to the last one sent or received is not sent.
  virtual void sendClipboard(const std::string& text, bool force) = 0;
  virtual void sendClipboardImage(const Bytes& png) = 0;
  // The host types the text (with shift, as a terminal's paste).
  virtual void sendPasteText(const std::string& text, bool shift) = 0;

  virtual void sendUnlockHost(const std::string& pin) = 0;
  virtual void listDisplays() = 0;
  virtual void selectDisplay(const std::string& displayId) = 0;

  // Sends one local file in the background; the host's answer comes as
  // onFileAck, a file that cannot be read is told through onErrorMessage.
  virtual void sendFile(const std::filesystem::path& file, bool deleteAfterSend) = 0;
};

}  // namespace varnox
