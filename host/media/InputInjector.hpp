#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model/RemoteInput.hpp"
#include "host/media/DisplayBounds.hpp"
#include "host/media/HostClipboard.hpp"
#include "host/media/KeyCodeTable.hpp"
#include "platform/base/MonotonicClock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchTimer.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "platform/x11/X11Thread.hpp"
#include "platform/x11/XTestInjector.hpp"

namespace varnox {

// Turns the input a viewer sends into input on this machine's X server
// (XTEST), and keeps the host's clipboard in step with the viewer's for plain
// text. Every operation may be called from any thread; none reports failure.
// The server itself derives click counts, drags and modifier state from the
// buttons and keys it sees, so the injector keeps only what it must give
// back: the keys and buttons it holds down.
//
// Operations run in the order they are called, on the injector's own thread
// and X connection: a key or click never overtakes text typed before it, and
// typed text goes out in chunks that a session's end can cut short.
class InputInjector : public std::enable_shared_from_this<InputInjector> {
 public:
  using Rect = DisplayBounds;

  // The pointer re-reads the real cursor after this long without a move.
  static constexpr auto resyncAfter = std::chrono::milliseconds(140);
  // Viewers send high-resolution scroll units; this many make one wheel click.
  static constexpr double scrollUnitsPerClick = 42;
  // One scroll event moves at most this many units on each axis.
  static constexpr double maxScrollUnits = 100000;
  // Characters typed from one text at most; the rest is dropped.
  static constexpr std::size_t maxTypedCharacters = 65536;
  static constexpr std::size_t typingChunk = 64;
  static constexpr std::size_t maxChordKeys = 8;
  static constexpr auto pasteChordDelay = std::chrono::milliseconds(35);
  static constexpr auto clipboardFirstPoll = std::chrono::milliseconds(400);
  static constexpr auto clipboardPollInterval = std::chrono::milliseconds(450);

  // Throws DomainError ("VarnoxMacHost", 2, "Linux input error: <cause>")
  // when the display cannot be opened or lacks XTEST. The main executor and
  // the pasteboard must outlive the injector.
  static std::shared_ptr<InputInjector> create(const std::string& displayName, platform::MainExecutor& main,
                                               std::shared_ptr<HostClipboard> pasteboard,
                                               platform::MonotonicClock& clock = platform::MonotonicClock::system());
  // Stops the watcher and pending typing, releases every key and button
  // still held and gives borrowed keycodes back.
  ~InputInjector();
  InputInjector(const InputInjector&) = delete;
  InputInjector& operator=(const InputInjector&) = delete;

  static constexpr std::optional<std::uint16_t> evdevToWireKeyCode(std::uint16_t evdevCode) {
    return KeyCodeTable::evdevToWireKeyCode(evdevCode);
  }
  static constexpr std::optional<std::uint16_t> wireKeyCodeToEvdev(std::uint16_t keyCode) {
    return KeyCodeTable::wireKeyCodeToEvdev(keyCode);
  }

  // The area pointer positions map into and are clamped to (root pixels);
  // moves the tracked pointer to its centre.
  void updateDisplayBounds(Rect bounds);
  void pointerRel(float dx, float dy);
  // Relative move that never re-reads the real cursor (a locked pointer).
  void pointerRawRel(float dx, float dy);
  // Fractions of the display, 0 at the left and top edges.
  void pointerAbs(float nx, float ny);
  void pointerButton(MouseButton button, bool pressed);
  // Positive values scroll up and to the left.
  void scrollHiRes(float dx, float dy);
  void keyCode(std::uint16_t evdevCode, bool pressed);
  void keyChord(const std::vector<std::uint16_t>& codes);
  // Puts the text (unless empty) on the clipboard, then types Ctrl+V (with
  // shift, Ctrl+Shift+V) 35 ms later.
  void pasteText(const std::string& text, bool shift);
  void typeUnicodeText(std::string_view text);
  void mediaKey(MediaAction action);
  void gesture(GnomeGesture gesture);
  void releaseAll();

  // Called on the main thread with text another program put on the
  // clipboard. Set it on the main thread.
  std::function<void(const std::string&)> onLocalClipboardChanged;
  void startClipboardWatcher();
  void stopClipboardWatcher();
  // Puts text from the viewer on the clipboard (on the main thread), where
  // the watcher does not report it back.
  void setClipboardText(const std::string& text);

  // One step of typing a text: a key pressed and released, or a character.
  struct TypedKey {
    std::uint16_t evdevCode = 0;
    bool operator==(const TypedKey&) const = default;
  };
  using TypingStep = std::variant<TypedKey, char32_t>;
  // What typing the text does: line feeds, carriage returns and a carriage
  // return followed by a line feed press Enter, tabs press Tab, every other
  // character is typed as itself; at most maxTypedCharacters steps.
  // Malformed UTF-8 bytes are skipped.
  static std::vector<TypingStep> typingSteps(std::string_view utf8);

 private:
  struct Private {};

 public:
  InputInjector(Private, std::unique_ptr<platform::X11Thread> thread, platform::MainExecutor& main,
                std::shared_ptr<HostClipboard> pasteboard, platform::MonotonicClock& clock);

 private:
  // Runs the work on the injector's thread after everything queued before.
  void inOrder(std::function<void()> work);
  void moveRelative(float dx, float dy, bool resync);
  void moveAbsolute(float nx, float ny);
  void press(MouseButton button, bool pressed);
  void scroll(float dx, float dy);
  void pressKey(std::uint16_t evdevCode, bool pressed);
  void typeSteps(const std::vector<TypingStep>& steps);
  void releaseHeld();
  void moveTo(double x, double y);
  void pollClipboard(std::uint64_t generation);

  std::unique_ptr<platform::X11Thread> thread_;
  platform::MainExecutor& main_;
  std::shared_ptr<HostClipboard> pasteboard_;
  platform::MonotonicClock& clock_;
  std::atomic<bool> stopped_{false};

  // The injector thread's.
  std::unique_ptr<platform::XTestInjector> xtest_;
  Rect displayBounds_;
  double virtX_ = 0;
  double virtY_ = 0;
  std::optional<platform::MonotonicClock::TimePoint> lastMoveTime_;
  std::set<std::uint16_t> pressedEvdev_;
  std::set<MouseButton> heldButtons_;
  // Scroll units not yet worth a whole click.
  double scrollRemainderX_ = 0;
  double scrollRemainderY_ = 0;

  std::mutex watcherMutex_;
  std::unique_ptr<platform::DispatchTimer> pasteboardTimer_;
  std::uint64_t watcherGeneration_ = 0;

  // The main thread's.
  std::int64_t lastChangeCount_ = 0;
  std::string lastRemoteClipboard_;

  platform::DispatchQueue timerQueue_{"input-timers"};
};

}  // namespace varnox
