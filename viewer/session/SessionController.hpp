#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/ConnectionPhase.hpp"
#include "core/model/FileTransferAck.hpp"
#include "core/model/HostProfile.hpp"
#include "core/model/QualityPreset.hpp"
#include "core/model/RemoteDisplayInfo.hpp"
#include "core/model/SessionStats.hpp"
#include "core/model/UserPreferences.hpp"
#include "core/store/HostStore.hpp"
#include "host/media/HostClipboard.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "platform/dispatch/Observable.hpp"
#include "platform/ui-bridge/MainScheduler.hpp"
#include "viewer/session/RemoteCursor.hpp"
#include "viewer/session/RendererHolder.hpp"
#include "viewer/session/SessionAudioPlayer.hpp"
#include "viewer/session/SessionClient.hpp"
#include "viewer/session/SessionFileChooser.hpp"
#include "viewer/session/StreamSizing.hpp"
#include "viewer/session/VideoDecoder.hpp"
#include "viewer/session/VideoGeometry.hpp"

namespace varnox {

// The engine of one viewer session. It owns the connection to the host, the
// video decoder, the renderer holder and the audio player, moves video from
// the connection through the decoder to the renderer and audio to the
// player (never through the main thread), and turns what the connection
// reports into observable state for the session views. Every operation runs
// on the main thread; the state may be read and observed from anywhere, and
// observers are told of real changes on the main executor.
class SessionController : public std::enable_shared_from_this<SessionController> {
 public:
  // Where the controller runs and what it saves to.
  // The clipboard is the desktop's own, shared with every other program.
  struct Environment {
    platform::MainExecutor& main;
    platform::MainScheduler& scheduler;
    HostStore& store;
    HostClipboard& pasteboard;
    SessionFileChooser& fileChooser;
  };
  // The parts it owns; made once and kept for the controller's life.
  struct Parts {
    std::shared_ptr<SessionClient> client;
    std::shared_ptr<SessionAudioPlayer> audioPlayer;
    VideoDecoder::Options decoder;
  };

  static constexpr std::chrono::milliseconds toastDuration{2200};
  static constexpr std::chrono::milliseconds resizeDebounce{180};
  static constexpr std::chrono::milliseconds clipboardPollInterval{450};
  // Clipboard images go both ways only up to this size, and only as PNG.
  static constexpr std::size_t maxClipboardImageBytes = 327680;

  // Builds the controller and wires its parts; does not connect.
  static std::shared_ptr<SessionController> create(HostProfile host, const std::string& remoteOs,
                                                   UserPreferences preferences, Environment environment, Parts parts);
  // Releases the parts, each of which stops itself (the connection without
  // a goodbye: that is stop's).
  ~SessionController();
  SessionController(const SessionController&) = delete;
  SessionController& operator=(const SessionController&) = delete;

  const HostProfile& host() const { return host_; }
  // Lower-cased.
  const std::string& remoteOs() const { return remoteOs_; }

  // The session's own copy of the preferences; the settings write it and
  // then call applyStreamConfig.
  platform::Observable<UserPreferences>& preferences() { return preferences_; }
  platform::Observable<ConnectionPhase>& phase() { return phase_; }
  platform::Observable<SessionStats>& stats() { return stats_; }
  platform::Observable<bool>& audioMuted() { return audioMuted_; }
  platform::Observable<bool>& smartCmdToCtrl() { return smartCmdToCtrl_; }
  platform::Observable<bool>& gamingMode() { return gamingMode_; }
  platform::Observable<bool>& showStatsHud() { return showStatsHud_; }
  platform::Observable<std::int64_t>& effectiveBitrateMbps() { return effectiveBitrateMbps_; }
  platform::Observable<std::optional<std::string>>& toastMessage() { return toastMessage_; }
  platform::Observable<bool>& showSettingsPopover() { return showSettingsPopover_; }
  platform::Observable<std::vector<RemoteDisplayInfo>>& remoteDisplays() { return remoteDisplays_; }
  platform::Observable<std::string>& activeDisplayId() { return activeDisplayId_; }
  platform::Observable<bool>& needsHostPin() { return needsHostPin_; }
  platform::Observable<std::optional<std::string>>& hostPinError() { return hostPinError_; }
  platform::Observable<bool>& isVerifyingPin() { return isVerifyingPin_; }
  // The host's cursor image; none shows the standard arrow.
  platform::Observable<std::optional<RemoteCursor>>& remoteCursor() { return remoteCursor_; }

  // The video view attaches itself here.
  RendererHolder& rendererBox() { return *rendererBox_; }
  SessionClient& client() { return *client_; }

  ViewportSize lastViewportPoints() const { return lastViewportPoints_; }
  double lastBackingScale() const { return lastBackingScale_; }

  // Starts audio (unless muted), connects with a stream sized to the
  // session area and starts watching the clipboard. A second start
  // connects again.
  void start(ViewportSize viewportPoints, double backingScale);
  // Ends the session, in this order: the pointer lock off, the pending
  // resize, toast and clipboard watch cancelled, audio stopped, the decoder
  // reset, and the connection closed with a goodbye.
  void stop();
  // The Retry after a failure.
  void reconnect();
  // Shows one toast line for 2.2 s; a newer one replaces it at once.
  void showToast(std::string message);

  // The stream that fills an area of this size with the session's target scale.
  StreamTarget computeTargetPixels(ViewportSize points, double backingScale) const;
  // Saves the preferences and sends them to the host as the stream's
  // configuration, then a display resize for the last known area.
  void applyStreamConfig();
  // The session area changed: while connected, the host's display follows
  // 180 ms after the last change that mattered.
  void viewportDidChange(ViewportSize points, double backingScale);
  void toggleAudioMute();
  void toggleSmartCmdToCtrl();
  void toggleGamingMode();
  void setGamingMode(bool on);
  void toggleStatsHud();
  void applyPreset(QualityPreset preset);
  // Asks the host for a key frame.
  void requestRefresh();

  // Local input for the host. Motion and scrolling go as datagrams, buttons
  // and keys in order on the control channel; nothing is sent while not
  // connected.
  void sendPointerAbs(float nx, float ny);
  void sendPointerRawRel(float dx, float dy);
  void sendScrollHiRes(float dx, float dy);
  // With a position, the host's pointer goes there before the button.
  void sendPointerButton(MouseButton button, bool pressed, std::optional<NormalizedPoint> at);
  void sendKeyCode(std::uint16_t evdevCode, bool pressed);
  // The host lets go of every key and button it holds for this viewer.
  void sendReleaseAll();

  // The local clipboard's text, typed on the host.
  void pasteLocalClipboard(bool shift);
  void refreshDisplays();
  // Shown as the active display at once, before the host confirms it.
  void selectDisplay(const std::string& displayId);
  // The PIN goes as it was typed, only inside the encrypted channel.
  void unlockHost(const std::string& pin);
  // Asks the user for files and sends each.
  void pickAndSendFiles();
  void sendDroppedFile(const std::filesystem::path& file);

 private:
  SessionController(HostProfile host, const std::string& remoteOs, UserPreferences preferences, Environment environment,
                    Parts parts);
  void wireCallbacks();
  void phaseChanged(ConnectionPhase phase);
  void statsChanged(SessionStats received);
  void codecFallback(VideoCodec codec);
  void sendResize(ViewportSize points);
  void showGamingModeToast();
  void cursorShapeChanged(const CursorShapePacket& packet);
  void startClipboardWatcher();
  void armClipboardTimer();
  void clipboardTick();
  void remoteClipboardText(const std::string& text);
  void remoteClipboardImage(const Bytes& png);
  void sendFile(const std::filesystem::path& file);

  HostProfile host_;
  std::string remoteOs_;
  platform::MainExecutor& main_;
  platform::MainScheduler& scheduler_;
  HostStore& store_;
  HostClipboard& pasteboard_;
  SessionFileChooser& fileChooser_;

  platform::Observable<UserPreferences> preferences_;
  platform::Observable<ConnectionPhase> phase_;
  platform::Observable<SessionStats> stats_;
  platform::Observable<bool> audioMuted_;
  platform::Observable<bool> smartCmdToCtrl_;
  platform::Observable<bool> gamingMode_;
  platform::Observable<bool> showStatsHud_;
  platform::Observable<std::int64_t> effectiveBitrateMbps_;
  platform::Observable<std::optional<std::string>> toastMessage_;
  platform::Observable<bool> showSettingsPopover_;
  platform::Observable<std::vector<RemoteDisplayInfo>> remoteDisplays_;
  platform::Observable<std::string> activeDisplayId_;
  platform::Observable<bool> needsHostPin_;
  platform::Observable<std::optional<std::string>> hostPinError_;
  platform::Observable<bool> isVerifyingPin_;
  platform::Observable<std::optional<RemoteCursor>> remoteCursor_;

  std::shared_ptr<RendererHolder> rendererBox_;
  std::shared_ptr<SessionClient> client_;
  std::shared_ptr<VideoDecoder> decoder_;
  std::shared_ptr<SessionAudioPlayer> audioPlayer_;

  ViewportSize lastViewportPoints_;
  double lastBackingScale_ = 2.0;
  std::shared_ptr<platform::ScheduledWork> resizeDebounceTask_;
  std::shared_ptr<platform::ScheduledWork> toastTask_;
  std::shared_ptr<platform::ScheduledWork> clipboardTimer_;
  // The clipboard's change count when last looked at or written, and the
  // last text sent to or received from the host.
  std::int64_t lastChangeCount_ = 0;
  std::string lastSyncedClipboard_;
  // From start until the connection's first word: the end it reports of a
  // session before this one is not this session's phase.
  bool startingConnect_ = false;
};

}  // namespace varnox
