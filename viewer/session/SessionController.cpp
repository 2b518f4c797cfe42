/*
 * Runs one remote session: it ties the connection, video decoder, renderer and audio player
 * together and keeps the state the user interface shows. Video and audio go from the client
 * straight to the decoder and player, while phases, statistics and messages come through the
 * controller on the main thread. User actions first change the observable state or the
 * preferences, then applyStreamConfig reads these back, stores the preferences and tells the host.
 * Delayed work and callbacks hold the controller weakly, so none of them prolongs its life.
 */
#include "viewer/session/SessionController.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include "viewer/session/SessionTexts.hpp"

namespace varnox {
namespace {

// Bytes pass through unsigned char because std::tolower is undefined for negative values. Lower
// case lets "macOS" match the comparison with "macos" in the constructor.
std::string lowerCased(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A scale that is not a number counts as 1, and none is below 1.
double backingScaleOf(double scale) { return std::isnan(scale) ? 1 : std::max(scale, 1.0); }

}  // namespace

// Made in two steps because weak_from_this is still empty inside the constructor: the callbacks
// can be wired once a shared pointer owns the controller.
std::shared_ptr<SessionController> SessionController::create(HostProfile host, const std::string& remoteOs,
                                                             UserPreferences preferences, Environment environment,
                                                             Parts parts) {
  std::shared_ptr<SessionController> controller(
      new SessionController(std::move(host), remoteOs, std::move(preferences), environment, std::move(parts)));
  controller->wireCallbacks();
  return controller;
}

// The preferences are passed on without a move, as later initializers and the body still read
// them. Smart Cmd to Ctrl starts on for a remote system other than macOS, an unknown one included.
SessionController::SessionController(HostProfile host, const std::string& remoteOs, UserPreferences preferences,
                                     Environment environment, Parts parts)
    : host_(std::move(host)),
      remoteOs_(lowerCased(remoteOs)),
      main_(environment.main),
      scheduler_(environment.scheduler),
      store_(environment.store),
      pasteboard_(environment.pasteboard),
      fileChooser_(environment.fileChooser),
      preferences_(main_, preferences),
      phase_(main_, ConnectionPhase::disconnected()),
      stats_(main_),
      audioMuted_(main_, !preferences.audioEnabled),
      smartCmdToCtrl_(main_, remoteOs_ != "macos"),
      gamingMode_(main_, false),
      showStatsHud_(main_, preferences.showStatsHud),
      effectiveBitrateMbps_(main_, clampedBitrateMbps(preferences.bitrateMbps)),
      toastMessage_(main_),
      showSettingsPopover_(main_, false),
      remoteDisplays_(main_),
      activeDisplayId_(main_),
      needsHostPin_(main_, false),
      hostPinError_(main_),
      isVerifyingPin_(main_, false),
      remoteCursor_(main_),
      rendererBox_(RendererHolder::create(main_)),
      client_(std::move(parts.client)),
      decoder_(std::make_shared<VideoDecoder>(parts.decoder)),
      audioPlayer_(std::move(parts.audioPlayer)) {
  client_->setAutoReconnectEnabled(preferences.autoReconnect);
}

// Cancelling is a main-thread operation, so the last reference to the controller has to be
// released there.
SessionController::~SessionController() {
  if (resizeDebounceTask_) resizeDebounceTask_->cancel();
  if (toastTask_) toastTask_->cancel();
  if (clipboardTimer_) clipboardTimer_->cancel();
}

void SessionController::wireCallbacks() {
  std::weak_ptr<SessionController> weak = weak_from_this();
  // Runs `handler` on the controller if it still exists.
  auto onController = [weak](auto handler) {
    // The controller owns the client that stores these callbacks; a strong reference here would
    // make a cycle and keep both alive. The pointer locked below holds the controller until the
    // handler returns.
    return [weak, handler](auto&&... arguments) {
      if (std::shared_ptr<SessionController> controller = weak.lock())
        handler(*controller, std::forward<decltype(arguments)>(arguments)...);
    };
  };

  SessionClientCallbacks client;
  client.onPhaseChanged = onController([](SessionController& c, ConnectionPhase phase) { c.phaseChanged(phase); });
  client.onStatsChanged = onController([](SessionController& c, SessionStats stats) { c.statsChanged(stats); });
  // Media stays off the main thread: straight to the decoder's and the
  // player's own queues.
  client.onVideoFrame = [decoder = std::weak_ptr<VideoDecoder>(decoder_)](ReassembledVideoFrame frame) {
    if (std::shared_ptr<VideoDecoder> target = decoder.lock()) target->decode(std::move(frame));
  };
  client.onAudioPacket = [player = std::weak_ptr<SessionAudioPlayer>(audioPlayer_)](Bytes packet, std::uint64_t) {
    if (std::shared_ptr<SessionAudioPlayer> target = player.lock()) target->enqueueOpusPacket(std::move(packet));
  };
  client.onRemoteClipboard =
      onController([](SessionController& c, const std::string& text) { c.remoteClipboardText(text); });
  client.onRemoteClipboardImage =
      onController([](SessionController& c, const Bytes& png) { c.remoteClipboardImage(png); });
  client.onCursorShape =
      onController([](SessionController& c, const CursorShapePacket& packet) { c.cursorShapeChanged(packet); });
  client.onDisplayList =
      onController([](SessionController& c, std::vector<RemoteDisplayInfo> displays, std::string activeId) {
        c.remoteDisplays_.set(std::move(displays));
        c.activeDisplayId_.set(std::move(activeId));
      });
  client.onFileAck = onController([](SessionController& c, FileTransferAck ack) {
    if (ack.ok) {
      c.showToast(session_texts::fileSent(ack.savedPath.value_or("Downloads/Varnox")));
    } else {
      c.showToast(session_texts::fileTransferError(ack.error.value_or("failed")));
    }
  });
  client.onHostLockRequired = onController([](SessionController& c, std::optional<std::string> error) {
    // Without an error this just opens the prompt. With one, the PIN was turned down, so the wait
    // for an answer ends and the reason is shown.
    c.needsHostPin_.set(true);
    if (error) {
      c.isVerifyingPin_.set(false);
      c.hostPinError_.set(std::move(error));
    }
  });
  client.onHostUnlocked = onController([](SessionController& c) {
    c.needsHostPin_.set(false);
    c.isVerifyingPin_.set(false);
    c.hostPinError_.set(std::nullopt);
    c.showToast(std::string(session_texts::hostUnlocked));
  });
  client.onErrorMessage = onController([](SessionController& c, std::string text) { c.showToast(std::move(text)); });
  client_->setCallbacks(std::move(client));

  VideoDecoderCallbacks decoder;
  decoder.onDecodedFrame = [holder = std::weak_ptr<RendererHolder>(rendererBox_)](DecodedFrame frame) {
    if (std::shared_ptr<RendererHolder> target = holder.lock()) target->submit(std::move(frame));
  };
  decoder.onRequestIdr = [client = std::weak_ptr<SessionClient>(client_)] {
    if (std::shared_ptr<SessionClient> target = client.lock()) target->requestIdr();
  };
  // The controller's state belongs to the main thread, so the change of codec is posted there. The
  // weak reference is locked when the post runs, since the controller may be gone by then.
  decoder.onCodecFallback = [&main = main_, weak](VideoCodec codec) {
    main.post([weak, codec] {
      if (std::shared_ptr<SessionController> controller = weak.lock()) controller->codecFallback(codec);
    });
  };
  decoder_->setCallbacks(std::move(decoder));

  // Writes the renderer's frame rate into a copy of the current statistics; statsChanged carries
  // it over when new figures come from the connection.
  rendererBox_->setOnFpsUpdated(onController([](SessionController& c, double fps) {
    SessionStats stats = c.stats_.get();
    stats.decoderFps = fps;
    c.stats_.set(stats);
  }));
}

void SessionController::phaseChanged(ConnectionPhase phase) {
  // Connecting may first report the end of an earlier connection, which would replace the
  // "connecting" card that start has just set. While the flag is set, a disconnected phase is
  // swallowed and the flag is set again; the first other phase clears it. So disconnected,
  // connecting, disconnected shows the last two.
  if (std::exchange(startingConnect_, false) && phase.kind() == ConnectionPhase::Case::disconnected) {
    startingConnect_ = true;
    return;
  }
  // Read before the move below, after which the phase must not be used.
  bool connected = phase.isConnected();
  phase_.set(std::move(phase));
  // The rest is for phases other than connected, those of a connection still being made included.
  if (connected) {
    client_->listDisplays();
    return;
  }
  // The figures were the ended connection's.
  stats_.set(SessionStats{});
  gamingMode_.set(false);
  // The host answers a PIN sent before the drop no more; the prompt must
  // take a new one.
  isVerifyingPin_.set(false);
}

void SessionController::statsChanged(SessionStats received) {
  // The decoded frame rate is the renderer's own count, not the host's.
  received.decoderFps = stats_.get().decoderFps;
  // A reported rate below 1 kbps leaves the displayed bitrate as it was.
  if (received.bitrateKbps >= 1) effectiveBitrateMbps_.set(bitrateMbpsFromKbps(received.bitrateKbps));
  stats_.set(std::move(received));
}

// The new codec goes into the preferences before applyStreamConfig, which reads them back, saves
// them and sends them. The fallback therefore also holds for later sessions that load the stored
// preferences.
void SessionController::codecFallback(VideoCodec codec) {
  UserPreferences preferences = preferences_.get();
  preferences.preferredCodec = codec;
  preferences_.set(preferences);
  showToast(session_texts::switchedCodec(codec));
  applyStreamConfig();
}

// Remembers the viewport for later resizes, prepares the audio and then connects with the current
// preferences. Sound follows the mute state rather than the stored audio preference, so a mute
// chosen earlier on this controller survives a new start.
void SessionController::start(ViewportSize viewportPoints, double backingScale) {
  lastViewportPoints_ = viewportPoints;
  lastBackingScale_ = backingScaleOf(backingScale);
  StreamTarget target = computeTargetPixels(viewportPoints, lastBackingScale_);
  UserPreferences preferences = preferences_.get();
  client_->setAutoReconnectEnabled(preferences.autoReconnect);
  bool muted = audioMuted_.get();
  audioPlayer_->setMuted(muted);
  // A muted session leaves the player stopped; toggleAudioMute starts it when the sound is turned
  // on.
  if (!muted) audioPlayer_->start();
  SessionStreamRequest request;
  request.width = target.width;
  request.height = target.height;
  request.scale = target.scale;
  request.maxFps = preferences.maxFps;
  request.codec = preferences.preferredCodec;
  // Megabits to kilobits: 20 becomes 20000.
  request.bitrateKbps = effectiveBitrateMbps_.get() * 1000;
  request.autoBitrate = preferences.autoBitrate;
  request.audioEnabled = !muted;
  request.tvTrackpadMode = false;
  request.clientCursor = preferences.clientCursor;
  // The card says what happens at once, not what the last session ended in.
  phase_.set(ConnectionPhase::connecting(session_texts::connectingTo(host_.name)));
  // Set before connect, so that phases reported because of the call already find it.
  startingConnect_ = true;
  client_->connect(host_, request);
  startClipboardWatcher();
}

// Ends the session but leaves the controller usable for another start. Gaming mode is cleared
// directly, without the toast that setGamingMode would show.
void SessionController::stop() {
  gamingMode_.set(false);
  if (resizeDebounceTask_) resizeDebounceTask_->cancel();
  if (toastTask_) toastTask_->cancel();
  if (clipboardTimer_) clipboardTimer_->cancel();
  clipboardTimer_ = nullptr;
  audioPlayer_->stop();
  decoder_->reset();
  // Cleared before disconnecting; otherwise phaseChanged would swallow the disconnected phase that
  // follows, and the card would stay at connecting.
  startingConnect_ = false;
  client_->disconnect(true);
}

void SessionController::reconnect() {
  // Reset before the connection is asked for, so that the reset cannot fall on pictures of the new
  // stream.
  decoder_->reset();
  client_->reconnectIfPossible();
}

void SessionController::showToast(std::string message) {
  // Without this, the timer of an earlier toast would clear the new one too soon: a second message
  // one second after the first would lose a second of its time.
  if (toastTask_) toastTask_->cancel();
  toastMessage_.set(std::move(message));
  toastTask_ = scheduler_.after(toastDuration, [weak = weak_from_this()] {
    if (std::shared_ptr<SessionController> controller = weak.lock()) controller->toastMessage_.set(std::nullopt);
  });
}

StreamTarget SessionController::computeTargetPixels(ViewportSize points, double backingScale) const {
  // The qualifier is needed because the member of the same name hides the free function.
  return varnox::computeTargetPixels(points, backingScale, preferences_.get().targetScale);
}

// Brings storage, client and host in line with the current preferences and mute state. Callers
// must set their changes first, because everything is read back from the observable values here.
void SessionController::applyStreamConfig() {
  UserPreferences preferences = preferences_.get();
  // Replaces a bitrate reported by the host with the chosen one, and must come before the
  // configuration reads it below.
  effectiveBitrateMbps_.set(clampedBitrateMbps(preferences.bitrateMbps));
  client_->setAutoReconnectEnabled(preferences.autoReconnect);
  store_.savePreferences(preferences);
  SessionStreamConfig config;
  config.codec = preferences.preferredCodec;
  config.bitrateKbps = effectiveBitrateMbps_.get() * 1000;
  config.audioEnabled = !audioMuted_.get();
  config.tvTrackpadMode = false;
  config.clientCursor = preferences.clientCursor;
  config.maxFps = preferences.maxFps;
  config.autoBitrate = preferences.autoBitrate;
  client_->updateStreamConfig(config);
  // The target size depends on the preferred scale, and the request carries the frame rate, so
  // both are sent again. A viewport of 240 points or narrower is left out.
  if (lastViewportPoints_.width > 240) sendResize(lastViewportPoints_);
}

void SessionController::sendResize(ViewportSize points) {
  StreamTarget target = computeTargetPixels(points, lastBackingScale_);
  client_->resizeDisplay(resizeSide(target.width), resizeSide(target.height), target.scale, preferences_.get().maxFps);
}

void SessionController::viewportDidChange(ViewportSize points, double backingScale) {
  // Written as a negated condition so that a size that is not a number is refused too.
  if (!(points.width > 240 && points.height > 180)) return;
  // Compared with the last accepted size, not the last reported one, so small steps add up: from
  // 1000 points wide, 1004 is ignored and 1007 is taken.
  if (std::abs(points.width - lastViewportPoints_.width) <= 6 &&
      std::abs(points.height - lastViewportPoints_.height) <= 6 && std::abs(backingScale - lastBackingScale_) <= 0.1)
    return;
  // Kept even while not connected, since applyStreamConfig sends its resize from these values.
  lastViewportPoints_ = points;
  lastBackingScale_ = backingScaleOf(backingScale);
  if (!phase_.get().isConnected()) return;
  // Each accepted change restarts the wait, so a window being dragged sends one resize once it
  // comes to rest. The size is captured here, while sendResize reads the backing scale and
  // preferences when it runs.
  if (resizeDebounceTask_) resizeDebounceTask_->cancel();
  resizeDebounceTask_ = scheduler_.after(resizeDebounce, [weak = weak_from_this(), points] {
    if (std::shared_ptr<SessionController> controller = weak.lock()) controller->sendResize(points);
  });
}

// The state is changed before applyStreamConfig, which derives the host's audio setting from it,
// so both the local player and the host's stream follow. The mute is not written into the
// preferences that get saved.
void SessionController::toggleAudioMute() {
  bool muted = !audioMuted_.get();
  audioMuted_.set(muted);
  audioPlayer_->setMuted(muted);
  if (muted) {
    audioPlayer_->stop();
  } else {
    audioPlayer_->start();
  }
  applyStreamConfig();
  showToast(std::string(muted ? session_texts::audioMuted : session_texts::desktopAudioOn));
}

void SessionController::toggleSmartCmdToCtrl() {
  bool on = !smartCmdToCtrl_.get();
  smartCmdToCtrl_.set(on);
  showToast(std::string(on ? session_texts::smartSuperToCtrlOn : session_texts::rawSuperKeys));
}

void SessionController::toggleGamingMode() {
  gamingMode_.set(!gamingMode_.get());
  showGamingModeToast();
}

void SessionController::setGamingMode(bool on) {
  // Setting the mode it already has ends here, without a toast.
  if (!gamingMode_.set(on)) return;
  showGamingModeToast();
}

void SessionController::showGamingModeToast() {
  showToast(std::string(gamingMode_.get() ? session_texts::gamingPointerLockOn : session_texts::gamingPointerLockOff));
}

// Saves the preferences itself instead of going through applyStreamConfig, as nothing about the
// stream changes.
void SessionController::toggleStatsHud() {
  bool shown = !showStatsHud_.get();
  showStatsHud_.set(shown);
  UserPreferences preferences = preferences_.get();
  preferences.showStatsHud = shown;
  preferences_.set(preferences);
  store_.savePreferences(preferences);
}

// The preset edits a copy, which must be set before applyStreamConfig reads the preferences again.
// The toast comes last, naming the preset.
void SessionController::applyPreset(QualityPreset preset) {
  UserPreferences preferences = preferences_.get();
  apply(preset, preferences);
  preferences_.set(preferences);
  applyStreamConfig();
  showToast(session_texts::preset(displayName(preset)));
}

// An IDR frame can be decoded without earlier ones, so the picture recovers from whatever was lost
// before it.
void SessionController::requestRefresh() {
  client_->requestIdr();
  showToast(std::string(session_texts::refreshedVideoFrame));
}

}  // namespace varnox
