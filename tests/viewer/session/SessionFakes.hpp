/*
 * Records what a session controller asks of its surroundings, so that a test can compare it with
 * what it expects. The connection and the audio player write short text entries to one CallLog
 * that the test owns, so the log has to outlive both. Requests, stream configurations and input
 * are also kept as values. The pasteboard and the file chooser log nothing: the test sets their
 * state and the code under test reads it.
 */
#pragma once

// Stand-ins for the parts of a session the controller's tests watch: the
// connection (whose callbacks the test fires as the host's answers would),
// the audio player, the clipboard and the file chooser.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/media/HostClipboard.hpp"
#include "viewer/session/SessionAudioPlayer.hpp"
#include "viewer/session/SessionClient.hpp"
#include "viewer/session/SessionFileChooser.hpp"

namespace varnox::test {

// One log for every stand-in, so that tests see the order across them.
class CallLog {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Empties the log as it reads it, so the next call returns only what was added in between.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
  }
  // Counts exact matches since the last take() and removes nothing; "audio.packet:3" does not
  // match "audio.packet:30".
  int count(const std::string& entry) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(entries_.begin(), entries_.end(), entry));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// One input event as the connection was asked to send it.
struct SentInput {
  bool fast = false;
  RemoteInput input;
  // Memberwise equality lets a test compare a whole vector from takeInputs() with one built from
  // fast() and reliable().
  bool operator==(const SentInput&) const = default;
};
inline SentInput fast(RemoteInput input) { return {true, std::move(input)}; }
inline SentInput reliable(RemoteInput input) { return {false, std::move(input)}; }

class FakeSessionClient final : public SessionClient {
 public:
  explicit FakeSessionClient(CallLog& log) : log_(log) {}

  void setCallbacks(SessionClientCallbacks installed) override { callbacks = std::move(installed); }
  void setAutoReconnectEnabled(bool enabled) override {
    log_.add("autoReconnect:" + std::string(enabled ? "true" : "false"));
  }
  void connect(const HostProfile& host, const SessionStreamRequest& request) override {
    // Only the host's name goes into the log; the full request is kept in requests, one for each
    // call.
    log_.add("connect:" + host.name);
    requests.push_back(request);
  }
  void disconnect(bool sendBye) override { log_.add(sendBye ? "disconnect:bye" : "disconnect"); }
  void reconnectIfPossible() override { log_.add("reconnect"); }
  void requestIdr() override { log_.add("requestIdr"); }
  void updateStreamConfig(const SessionStreamConfig& config) override {
    log_.add("updateStreamConfig");
    configs.push_back(config);
  }
  void resizeDisplay(std::int64_t width, std::int64_t height, double scale, std::int64_t maxFps) override {
    log_.add("resize:" + std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(scale) + "/" +
             std::to_string(maxFps));
  }

  void sendFastPointerAbs(float nx, float ny) override { addInput(fast(RemoteInput::pointerAbs(nx, ny))); }
  void sendFastPointerRawRel(float dx, float dy) override { addInput(fast(RemoteInput::pointerRawRel(dx, dy))); }
  void sendFastScrollHiRes(float dx, float dy) override { addInput(fast(RemoteInput::scrollHiRes(dx, dy))); }
  void sendReliableInput(const RemoteInput& input) override { addInput(reliable(input)); }

  void sendClipboard(const std::string& text, bool force) override {
    log_.add("clipboard:" + text + (force ? ":force" : ""));
  }
  void sendClipboardImage(const Bytes& png) override { log_.add("clipboardImage:" + std::to_string(png.size())); }
  void sendPasteText(const std::string& text, bool shift) override {
    log_.add("paste:" + text + (shift ? ":shift" : ""));
  }
  // Logged as the control messages the connection writes for them.
  void sendUnlockHost(const std::string& pin) override { control({{"type", "unlock_host"}, {"pin", pin}}); }
  void listDisplays() override { control({{"type", "list_displays"}}); }
  void selectDisplay(const std::string& displayId) override {
    control({{"type", "select_display"}, {"display_id", displayId}});
  }
  void sendFile(const std::filesystem::path& file, bool deleteAfterSend) override {
    log_.add("sendFile:" + file.string() + (deleteAfterSend ? ":delete" : ""));
  }

  // Input in the order sent, and taken out like the log's entries.
  std::vector<SentInput> takeInputs() {
    std::lock_guard lock(inputMutex_);
    return std::exchange(inputs_, {});
  }

  SessionClientCallbacks callbacks;
  std::vector<SessionStreamRequest> requests;
  std::vector<SessionStreamConfig> configs;

 private:
  // dump() writes an object's keys in alphabetical order, not as listed above: unlocking with 4821
  // logs control:{"pin":"4821","type":"unlock_host"}.
  void control(const nlohmann::json& message) { log_.add("control:" + message.dump()); }
  void addInput(SentInput sent) {
    // The text is made before the move below gives the input away. add() has released the log's
    // mutex by the time inputMutex_ is taken, so the two locks are never held together.
    log_.add(std::string(sent.fast ? "fast:" : "input:") + sent.input.toJson().dump());
    std::lock_guard lock(inputMutex_);
    inputs_.push_back(std::move(sent));
  }

  CallLog& log_;
  std::mutex inputMutex_;
  std::vector<SentInput> inputs_;
};

// The clipboard of a desktop where the test plays the other programs.
class FakePasteboard final : public HostClipboard {
 public:
  std::int64_t changeCount() override { return changeCount_; }
  std::optional<std::string> text() override { return text_; }
  std::optional<Bytes> png() override { return png_; }
  void setText(const std::string& text) override { replace(text, std::nullopt); }
  bool setPng(const Bytes& png) override {
    // A refused image leaves the contents and the change count as they were.
    if (!hasPngSignature(png)) return false;
    replace(std::nullopt, png);
    return true;
  }
  // Another program copies.
  void copy(std::optional<std::string> text, std::optional<Bytes> png = std::nullopt) {
    replace(std::move(text), std::move(png));
  }

 private:
  // Both formats are replaced together, so a new text drops an old image and the reverse. The
  // count rises even when the contents are the same: the first change takes it from 7 to 8.
  void replace(std::optional<std::string> text, std::optional<Bytes> png) {
    text_ = std::move(text);
    png_ = std::move(png);
    ++changeCount_;
  }

  std::int64_t changeCount_ = 7;
  std::optional<std::string> text_;
  std::optional<Bytes> png_;
};

// Answers with the files the test chose, as the user would.
class FakeFileChooser final : public SessionFileChooser {
 public:
  std::vector<std::filesystem::path> chooseFiles() override {
    ++shown;
    // A copy goes out, so the same answer serves again; left empty, it stands for a cancelled
    // dialog.
    return chosen;
  }
  std::vector<std::filesystem::path> chosen;
  int shown = 0;
};

// PNG bytes of the given size: the signature, then filler.
inline Bytes pngBytes(std::size_t size) {
  Bytes bytes(size, 0x42);
  // A size below the signature's length gives only its first bytes. pngBytes(10) is the eight
  // signature bytes and two of 0x42.
  for (std::size_t i = 0; i < HostClipboard::pngSignature.size() && i < size; ++i)
    bytes[i] = HostClipboard::pngSignature[i];
  return bytes;
}

class FakeAudioPlayer final : public SessionAudioPlayer {
 public:
  explicit FakeAudioPlayer(CallLog& log) : log_(log) {}
  void start() override { log_.add("audio.start"); }
  void stop() override { log_.add("audio.stop"); }
  void setMuted(bool muted) override { log_.add("audio.muted:" + std::string(muted ? "true" : "false")); }
  // The log keeps only the packet's size, so packets of equal length look alike.
  void enqueueOpusPacket(Bytes packet) override { log_.add("audio.packet:" + std::to_string(packet.size())); }

 private:
  CallLog& log_;
};

}  // namespace varnox::test
