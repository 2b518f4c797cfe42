// Feeds outside bytes, one sealed control message per line, to a host
// session whose viewer has authenticated, through the encrypted control
// stream and its dispatch: the session over an in-memory reliable channel,
// with stand-in media objects that check what the session asks of them.
// A first line "locked" makes the host require its access PIN ("1234").
// Nothing may crash or hang; every number the media objects get is in its
// range and every float finite; every message the host sends opens under
// the session's key as a JSON object of a known type and fits one frame; a
// line that is no JSON object with a text "type" ends the session, and a
// session that was not ended answers the closing ping.
//
// A handshake costs far more than the lines of one input, so a session
// serves input after input, as one viewer's long session would; each kind
// (locked or not, virtual display or not) has its own. A session is
// replaced, its received files removed, once an input ended it, unlocked
// it or sent it files, so that what those leave behind never reaches the
// next input. Lines that end a session (the malformed ones and
// "disconnect") are sent by one input in eight, chosen by its length, and
// left out by the others, so that most inputs reach a live session's
// dispatch.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>

#include "core/codec/Base64.hpp"
#include "core/codec/JsonText.hpp"
#include "core/codec/LooseJsonReader.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "core/session/ControlFrame.hpp"
#include "host/server/ActiveHostSession.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "platform/store/fuzz/ScratchFolder.hpp"

using namespace varnox;
using namespace std::chrono_literals;

namespace {

using fuzz::require;

bool finite(float a, float b) { return std::isfinite(a) && std::isfinite(b); }

// Where received files go.
const std::filesystem::path& scratch() { return fuzz::scratch("control-dispatch"); }

platform::AsioMainExecutor& mainThread() {
  static auto* main = [] {
    auto* executor = new platform::AsioMainExecutor;
    executor->startThread();
    return executor;
  }();
  return *main;
}

// The two directions of a reliable channel, in memory.
class MemoryChannel final : public HostReliableChannel {
 public:
  std::string tier() const override { return "LAN"; }

  void sendFrame(Bytes frame) override {
    std::lock_guard lock(mutex_);
    toViewer_.push_back(std::move(frame));
    changed_.notify_all();
  }
  void readNextFrame(double, std::function<void(std::optional<Bytes>)> completion) override {
    std::unique_lock lock(mutex_);
    if (!toHost_.empty()) {
      Bytes frame = std::move(toHost_.front());
      toHost_.pop_front();
      lock.unlock();
      completion(std::move(frame));
      return;
    }
    pendingRead_ = std::move(completion);
  }
  // Frames that came before the handler go to it first, and frames that come
  // while those are handed over wait behind them: the stream stays in order.
  void setControlFrameHandler(std::function<void(Bytes)> handler) override {
    std::unique_lock lock(mutex_);
    handler_ = std::move(handler);
    flushing_ = true;
    while (!toHost_.empty()) {
      Bytes frame = std::move(toHost_.front());
      toHost_.pop_front();
      lock.unlock();
      handler_(std::move(frame));
      lock.lock();
    }
    flushing_ = false;
  }
  void setHandlers(std::function<void(ByteView)>, std::function<void()>) override {}
  void close() override {}
  std::int64_t pendingTxBytes() const override { return 0; }
  void sendMedia(ByteView) override {}

  // The viewer's side.
  void fromViewer(Bytes frame) {
    std::function<void(std::optional<Bytes>)> read;
    std::function<void(Bytes)> handler;
    {
      std::lock_guard lock(mutex_);
      if (pendingRead_) {
        read = std::exchange(pendingRead_, nullptr);
      } else if (handler_ && !flushing_) {
        handler = handler_;
      } else {
        toHost_.push_back(std::move(frame));
        return;
      }
    }
    if (read) read(std::move(frame));
    if (handler) handler(std::move(frame));
  }
  // The host's next frame, or nothing once `done` holds or 30 s passed.
  template <typename F>
  std::optional<Bytes> toViewer(F done) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [&] { return !toViewer_.empty() || done(); });
    if (toViewer_.empty()) return std::nullopt;
    Bytes frame = std::move(toViewer_.front());
    toViewer_.pop_front();
    return frame;
  }
  void wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Bytes> toHost_;
  std::deque<Bytes> toViewer_;
  std::function<void(std::optional<Bytes>)> pendingRead_;
  std::function<void(Bytes)> handler_;
  bool flushing_ = false;
};

class Owner final : public HostSessionOwner {
 public:
  Owner(platform::Key32 viewerKey, bool locked, std::shared_ptr<MemoryChannel> channel)
      : viewerKey_(viewerKey), locked_(locked), channel_(std::move(channel)) {}

  platform::MainExecutor& mainExecutor() override { return mainThread(); }
  std::optional<std::string> activeValidPin() override { return std::nullopt; }
  PairingVerdict verifyAndConsumePairingPin(const PairingAttempt&) override { return {}; }
  void recordPairingFailure() override {}
  std::optional<platform::Key32> lookupAuthorizedPeerKey(const std::string& clientId) override {
    if (clientId != "fuzz-viewer") return std::nullopt;
    return viewerKey_;
  }
  bool requiresAccessPin() const override { return locked_; }
  bool promoteActiveSession(const std::shared_ptr<ActiveHostSession>&, const std::string&,
                            const std::string& tier) override {
    require(tier == "lan");
    return true;
  }
  std::optional<int> checkPinLockoutRemaining() override { return std::nullopt; }
  bool verifyAccessPin(const std::string& pin) override { return pin == "1234"; }
  void sessionEnded(const ActiveHostSession*) override {
    ended_ = true;
    channel_->wake();
  }
  void reportResolution(const ActiveHostSession*, const std::string& text) override { require(!text.empty()); }
  void reportFrameRate(const ActiveHostSession*, double fps) override { require(std::isfinite(fps) && fps >= 0); }

  bool ended() const { return ended_.load(); }

 private:
  platform::Key32 viewerKey_;
  bool locked_;
  std::shared_ptr<MemoryChannel> channel_;
  std::atomic<bool> ended_{false};
};

// Media objects that do nothing but check the session's requests.
class CheckedCapture final : public HostScreenCapture {
 public:
  void start(const CaptureRequest& request, std::function<void(std::optional<std::string>)> done) override {
    require(request.maxFps >= 15 && request.maxFps <= 120);
    require(request.width >= 0 && request.width <= 16384 && request.height >= 0 && request.height <= 16384);
    done(std::nullopt);
  }
  void stop(std::function<void()> done) override { done(); }
  void updateFrameRate(int maxFps) override { require(maxFps >= 15 && maxFps <= 120); }
};

class CheckedEncoder final : public HostVideoEncoder {
 public:
  void configure(VideoCodec, int bitrateKbps, int maxFps) override {
    require(bitrateKbps >= 1 && bitrateKbps <= 100000);
    require(maxFps >= 1 && maxFps <= 120);
  }
  void requestIdr() override {}
  void invalidate() override {}
};

class CheckedInput final : public HostInputInjector {
 public:
  void pointerRel(float dx, float dy) override { require(finite(dx, dy)); }
  void pointerRawRel(float dx, float dy) override { require(finite(dx, dy)); }
  void pointerAbs(float nx, float ny) override { require(finite(nx, ny)); }
  void pointerButton(MouseButton, bool) override {}
  void scrollHiRes(float dx, float dy) override { require(finite(dx, dy)); }
  void keyCode(std::uint16_t, bool) override {}
  void keyChord(const std::vector<std::uint16_t>& codes) override { require(!codes.empty()); }
  void typeUnicodeText(const std::string&) override {}
  void mediaKey(MediaAction) override {}
  void gesture(GnomeGesture) override {}
  void releaseAll() override {}
  void setClipboardText(const std::string&) override {}
  void setClipboardImage(const Bytes& png) override { require(!png.empty()); }
  void pasteText(const std::string&, bool) override {}
  void startClipboardWatcher() override {}
  void stopClipboardWatcher() override {}
  void updateDisplayBounds(const DisplayBounds& bounds) override {
    require(std::isfinite(bounds.x) && std::isfinite(bounds.y) && bounds.width >= 0 && bounds.height >= 0);
  }
};

class FixedDisplays final : public HostDisplays {
 public:
  ActiveDisplay ensureDisplay(int width, int height, double scale, int refreshRate, bool useVirtual) override {
    require(std::isfinite(scale) && refreshRate >= 15 && refreshRate <= 120);
    if (!useVirtual) return {7, 1920, 1080, 1, false, "Linux-Display", {0, 0, 1920, 1080}};
    const int w = std::clamp(width & ~1, 640, 3840);
    const int h = std::clamp(height & ~1, 480, 2400);
    return {9, w, h, 1, true, "Linux-Virtual", {1920, 0, static_cast<double>(w), static_cast<double>(h)}};
  }
  void teardown() override {}
  std::optional<std::vector<PhysicalDisplay>> activeDisplays(std::size_t) override {
    return std::vector<PhysicalDisplay>{{7, 1920, 1080, 1920, true, {0, 0, 1920, 1080}},
                                        {8, 1280, 1024, 1280, false, {1920, 0, 1280, 1024}}};
  }
};

class CheckedMedia final : public HostMediaFactory {
 public:
  HostMediaSet make(std::weak_ptr<HostMediaEvents>) override {
    HostMediaSet set;
    set.capture = std::make_unique<CheckedCapture>();
    set.encoder = std::make_unique<CheckedEncoder>();
    set.input = std::make_unique<CheckedInput>();
    set.displays = std::make_unique<FixedDisplays>();
    return set;
  }
};

Bytes bytesOf(const nlohmann::json& message) {
  const std::string text = *dumpJsonText(message);
  return Bytes(text.begin(), text.end());
}

std::optional<nlohmann::json> jsonOf(const Bytes& frame) {
  return parseJsonText(std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
}

// The type of the control message the session reads in the line, sealed
// into one frame; nothing when it reads none.
std::optional<std::string> controlType(std::string_view line) {
  if (line.size() + CtrlCipher::tagLength > ControlFrame::maxBody) return std::nullopt;
  std::optional<nlohmann::json> message = parseJsonText(line);
  if (!message || !message->is_object()) return std::nullopt;
  return LooseJsonReader(*message).get<std::string>("type");
}

const std::set<std::string> hostMessages = {"session_status",     "display_list",  "cursor_shape", "file_ack",
                                            "host_lock_required", "host_unlocked", "error",        "pong",
                                            "clipboard_set"};

// One authenticated session and the viewer's side of its control stream.
struct Live {
  std::shared_ptr<MemoryChannel> channel;
  std::shared_ptr<Owner> owner;
  std::shared_ptr<ActiveHostSession> session;
  std::optional<CtrlCipher> tx;
  std::optional<CtrlCipher> rx;
};

std::unique_ptr<Live> open(bool locked, bool useVirtualDisplay) {
  static const auto hostIdentity =
      std::make_shared<const platform::Ed25519PrivateKey>(platform::Ed25519PrivateKey::generate());
  static const platform::Ed25519PrivateKey viewerIdentity = platform::Ed25519PrivateKey::generate();
  auto live = std::make_unique<Live>();
  live->channel = std::make_shared<MemoryChannel>();
  live->owner = std::make_shared<Owner>(viewerIdentity.publicKeyRaw(), locked, live->channel);
  ActiveHostSession::Setup setup;
  setup.hostIdentity = hostIdentity;
  setup.hostName = "Fuzz Host";
  setup.useVirtualDisplay = useVirtualDisplay;
  setup.owner = live->owner;
  setup.media = std::make_shared<CheckedMedia>();
  setup.receiveFolder = scratch() / "Downloads" / "Varnox";
  live->session = ActiveHostSession::overChannel(live->channel, std::move(setup));
  live->session->start();
  const auto ended = [owner = live->owner] { return owner->ended(); };

  // The viewer authenticates.
  const platform::X25519PrivateKey mine = platform::X25519PrivateKey::generate();
  const Bytes nonce = VarnoxCrypto::randomBytes(16);
  live->channel->fromViewer(bytesOf({{"type", "auth_hello"},
                                     {"protocol_version", 1},
                                     {"client_id", "fuzz-viewer"},
                                     {"client_x25519_pub", base64Encode(mine.publicKeyRaw())},
                                     {"client_nonce", base64Encode(nonce)}}));
  std::optional<Bytes> challengeFrame = live->channel->toViewer(ended);
  require(challengeFrame.has_value());
  const nlohmann::json challenge = *jsonOf(*challengeFrame);
  const Bytes serverX = *base64Decode(challenge["server_x25519_pub"].get<std::string>());
  const Bytes serverNonce = *base64Decode(challenge["server_nonce"].get<std::string>());
  const auto sessionId = challenge["session_id"].get<std::uint64_t>();
  const Bytes transcript = VarnoxCrypto::authTranscript(mine.publicKeyRaw(), serverX, nonce, serverNonce, sessionId);
  live->channel->fromViewer(
      bytesOf({{"type", "auth_verify"}, {"client_sig", base64Encode(viewerIdentity.sign(transcript))}}));
  std::optional<Bytes> okFrame = live->channel->toViewer(ended);
  require(okFrame && (*jsonOf(*okFrame))["type"] == "auth_ok");
  const SessionKeys keys = VarnoxCrypto::deriveSessionKeys(mine, serverX, transcript);
  live->tx.emplace(keys.c2sCtrl);
  live->rx.emplace(keys.s2cCtrl);
  return live;
}

// Stops the session, waits for its end, and removes what it received.
void close(std::unique_ptr<Live> live) {
  live->session->stop();
  const auto ended = [owner = live->owner] { return owner->ended(); };
  while (!live->owner->ended()) (void)live->channel->toViewer(ended);
  live.reset();
  std::filesystem::remove_all(scratch() / "Downloads" / "Varnox");
}

// Sends a ping and reads what the host sends until its pong (and, for an
// unlocked session, the status that follows it), checking every message;
// false when the session ended first.
bool pinged(Live& live, bool locked, bool& unlocked) {
  static std::uint64_t pings = 0;
  const std::uint64_t stamp = 0xF0F0F0F000000000ull + ++pings;
  live.channel->fromViewer(live.tx->encrypt(bytesOf({{"type", "ping"}, {"ts_us", stamp}})));
  const auto ended = [owner = live.owner] { return owner->ended(); };
  bool answered = false;
  while (std::optional<Bytes> frame = live.channel->toViewer(ended)) {
    require(frame->size() <= ControlFrame::maxBody);
    const Bytes plain = live.rx->decrypt(*frame);
    std::optional<nlohmann::json> message = jsonOf(plain);
    require(message && message->is_object());
    const std::string type = LooseJsonReader(*message).valueOr<std::string>("type", "");
    require(hostMessages.contains(type));
    if (type == "file_ack") require(message->contains("ok"));
    unlocked = unlocked || type == "host_unlocked";
    if (answered && type == "session_status") return true;
    if (type == "pong" && LooseJsonReader(*message).get<std::uint64_t>("ts_us") == stamp) {
      answered = true;
      if (locked && !unlocked) return true;
    }
  }
  return answered;
}

// The live session of each kind; never destroyed, since handlers on the
// shared pool may still reach them while the process exits.
std::unique_ptr<Live>& liveSession(bool locked, bool useVirtualDisplay) {
  static auto* sessions = new std::unique_ptr<Live>[4];
  return sessions[(locked ? 2 : 0) + (useVirtualDisplay ? 1 : 0)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool made = std::filesystem::create_directories(scratch() / "Downloads");
  (void)made;

  std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool locked = text.starts_with("locked\n");
  if (locked) text.remove_prefix(7);
  std::unique_ptr<Live>& live = liveSession(locked, size % 2 == 1);
  if (!live) live = open(locked, size % 2 == 1);

  // The lines, then a ping whose pong shows that every line was handled.
  bool malformed = false;
  bool disconnected = false;
  bool filesSent = false;
  const bool mayEnd = size % 8 == 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::optional<std::string> message = controlType(line);
    const std::string type = message.value_or("");
    if ((!message || type == "disconnect") && !mayEnd) continue;
    malformed = malformed || !message;
    disconnected = disconnected || type == "disconnect";
    filesSent = filesSent || type.starts_with("file_");
    live->channel->fromViewer(live->tx->encrypt(Bytes(line.begin(), line.end())));
  }
  bool unlocked = false;
  const bool answered = pinged(*live, locked, unlocked);
  require(answered || live->owner->ended());
  if (malformed || disconnected) {
    require(!answered);
  } else {
    require(answered);
  }
  // Nothing but the receive folder is ever made.
  for (const auto& entry : std::filesystem::directory_iterator(scratch() / "Downloads"))
    require(entry.path() == scratch() / "Downloads" / "Varnox");
  if (!answered || unlocked || filesSent) {
    close(std::move(live));
    // The next session of the kind is made now, in the input that let go of the last one.
    live = open(locked, size % 2 == 1);
  }
  return 0;
}
