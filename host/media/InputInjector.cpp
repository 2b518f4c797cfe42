/*
 * Replays a viewer's pointer, key, scroll and text events on an X server through XTEST and
 * exchanges plain text with the clipboard. Input calls end in inOrder, which queues them on one
 * X11 thread; the tracked pointer position, held keys and buttons and scroll remainders are
 * touched on that thread alone, so they need no lock. Clipboard work runs on the main executor
 * instead, with a timer queue supplying the delay before a paste and the regular polls. Those
 * tasks hold weak pointers, so the object has to be owned by a shared_ptr, as create arranges.
 * Destruction stops the watcher, disarms queued input and then releases what is still held.
 */
#include "host/media/InputInjector.hpp"

#include <algorithm>
#include <cmath>

#include "platform/base/Error.hpp"
#include "platform/x11/MonitorGeometry.hpp"

namespace varnox {
namespace {

using platform::XTestInjector;

// These are evdev codes, which pressKey translates before they reach the server.
constexpr std::uint16_t enterKey = 28;
constexpr std::uint16_t tabKey = 15;

XTestInjector::Button xButton(MouseButton button) {
  switch (button) {
    case MouseButton::left:
      return XTestInjector::left;
    case MouseButton::right:
      return XTestInjector::right;
    case MouseButton::middle:
      return XTestInjector::middle;
    case MouseButton::back:
      return XTestInjector::back;
    case MouseButton::forward:
      return XTestInjector::forward;
  }
  // Reached when the value matches none of the enumerators, for instance after a cast from an
  // integer; it then counts as the left button.
  return XTestInjector::left;
}

// The next code point of well-formed UTF-8 at `at`, moving past it; nothing
// (past one byte) for a malformed sequence.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& at) {
  // Reads a byte without checking, so `at` must be below the size of the text.
  auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  int length = 0;
  char32_t value = 0, least = 0;
  // length counts the continuation bytes, and least is the smallest value that needs that many.
  // For E2 82 AC the lead gives 2, then 2 * 64 + 2 = 130, then 130 * 64 + 44 = 8364, the euro sign
  // U+20AC.
  if ((lead & 0xe0) == 0xc0) {
    length = 1, value = lead & 0x1f, least = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 2, value = lead & 0x0f, least = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 3, value = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  // On failure `at` stands just behind the lead byte, so the bytes after it are looked at afresh:
  // E2 followed by the letter A loses only the E2.
  if (text.size() - at < static_cast<std::size_t>(length)) return std::nullopt;
  for (int i = 0; i < length; ++i) {
    auto next = static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]);
    if ((next & 0xc0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3f);
  }
  // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values past the end of Unicode and
  // surrogates.
  if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return std::nullopt;
  at += static_cast<std::size_t>(length);
  return value;
}

// Whole clicks out of the accumulated units; the remainder stays, with its sign.
long takeClicks(double& remainder, double units) {
  // With 30 units left over, 60 more make 90: two clicks of 42 go out and 6 units stay. Scrolling
  // back first uses up the remainder. The clamp bounds one event to 2381 clicks, and so the loop
  // in scroll.
  remainder += std::clamp(units, -InputInjector::maxScrollUnits, InputInjector::maxScrollUnits);
  double clicks = std::trunc(remainder / InputInjector::scrollUnitsPerClick);
  remainder -= clicks * InputInjector::scrollUnitsPerClick;
  return static_cast<long>(clicks);
}

}  // namespace

std::shared_ptr<InputInjector> InputInjector::create(const std::string& displayName, platform::MainExecutor& main,
                                                     std::shared_ptr<HostClipboard> pasteboard,
                                                     platform::MonotonicClock& clock) {
  std::string whyNot;
  std::unique_ptr<platform::X11Thread> thread = platform::X11Thread::start(displayName, whyNot);
  if (!thread) throw DomainError("VarnoxMacHost", 2, "Linux input error: " + whyNot);
  auto injector = std::make_shared<InputInjector>(Private{}, std::move(thread), main, std::move(pasteboard), clock);
  // sync waits for the setup, so the lambda can use locals by reference, and the fields are filled
  // on the thread that uses them later. Without a main monitor the bounds stay empty until
  // updateDisplayBounds sets them.
  bool ready = injector->thread_->sync([&](platform::X11Connection& connection) {
    injector->xtest_ = XTestInjector::create(connection, whyNot);
    if (!injector->xtest_) return false;
    if (std::optional<platform::MonitorInfo> shown = platform::mainMonitor(platform::listMonitors(connection)))
      injector->displayBounds_ =
          Rect{static_cast<double>(shown->bounds.x), static_cast<double>(shown->bounds.y),
               static_cast<double>(shown->bounds.width), static_cast<double>(shown->bounds.height)};
    if (std::optional<platform::PointerLocation> location = injector->xtest_->pointerLocation()) {
      injector->virtX_ = location->x;
      injector->virtY_ = location->y;
    }
    return true;
  });
  if (!ready) throw DomainError("VarnoxMacHost", 2, "Linux input error: " + whyNot);
  return injector;
}

// make_shared needs a public constructor; the Private argument points callers to create, which
// also fills xtest_, without which queued work cannot run.
InputInjector::InputInjector(Private, std::unique_ptr<platform::X11Thread> thread, platform::MainExecutor& main,
                             std::shared_ptr<HostClipboard> pasteboard, platform::MonotonicClock& clock)
    : thread_(std::move(thread)), main_(main), pasteboard_(std::move(pasteboard)), clock_(clock) {}

// Runs on whichever thread drops the last reference, which can be the main thread when a posted
// task had locked its weak pointer.
InputInjector::~InputInjector() {
  stopClipboardWatcher();
  stopped_.store(true);
  // Work still queued sees the stop and does nothing; then what is held goes
  // up and the borrowed keycodes are given back, on the injector's thread.
  thread_->sync([this](platform::X11Connection&) {
    // Null when create failed to set up XTEST and the half-built injector is being destroyed.
    if (!xtest_) return;
    releaseHeld();
    xtest_.reset();
  });
}

// The flag is tested on the call, to queue nothing more, and again when the work runs, for work
// queued before the stop. Capturing plain this relies on the destructor waiting on the same thread
// before the members go away.
void InputInjector::inOrder(std::function<void()> work) {
  if (stopped_.load()) return;
  thread_->post([this, work = std::move(work)](platform::X11Connection&) {
    if (!stopped_.load()) work();
  });
}

// --- pointer ---------------------------------------------------------------

void InputInjector::updateDisplayBounds(Rect bounds) {
  inOrder([this, bounds] {
    displayBounds_ = bounds;
    // Only the tracked position changes; the real pointer stays where it is, and a pointerRel
    // after a pause reads that place back over this centre.
    virtX_ = bounds.x + bounds.width / 2;
    virtY_ = bounds.y + bounds.height / 2;
  });
}

// A NaN or an infinity would come out of the clamp in moveRelative as an edge of the display, so
// such deltas are dropped.
void InputInjector::pointerRel(float dx, float dy) {
  if (!std::isfinite(dx) || !std::isfinite(dy)) return;
  inOrder([this, dx, dy] { moveRelative(dx, dy, true); });
}

void InputInjector::pointerRawRel(float dx, float dy) {
  if (!std::isfinite(dx) || !std::isfinite(dy)) return;
  inOrder([this, dx, dy] { moveRelative(dx, dy, false); });
}

void InputInjector::pointerAbs(float nx, float ny) {
  if (!std::isfinite(nx) || !std::isfinite(ny)) return;
  inOrder([this, nx, ny] { moveAbsolute(nx, ny); });
}

// Something else may have moved the real pointer during a pause, so with resync the first move, or
// one more than 140 ms after the last, starts from where the pointer really is. Within a burst the
// tracked position is used, which also saves asking the server each time.
void InputInjector::moveRelative(float dx, float dy, bool resync) {
  auto now = clock_.now();
  if (resync) {
    if (!lastMoveTime_ || now - *lastMoveTime_ > resyncAfter) {
      if (std::optional<platform::PointerLocation> location = xtest_->pointerLocation()) {
        virtX_ = location->x;
        virtY_ = location->y;
      }
    }
    lastMoveTime_ = now;
  }
  const Rect& bounds = displayBounds_;
  // The last reachable pixel is one less than the far edge: with x 1920 and width 1920 the pointer
  // stops at 3839.
  virtX_ = std::max(bounds.x, std::min(virtX_ + dx, bounds.x + bounds.width - 1));
  virtY_ = std::max(bounds.y, std::min(virtY_ + dy, bounds.y + bounds.height - 1));
  // Raw moves count as movement too, so a pointerRel shortly after one continues from the tracked
  // position.
  if (!resync) lastMoveTime_ = now;
  moveTo(virtX_, virtY_);
}

void InputInjector::moveAbsolute(float nx, float ny) {
  const Rect& bounds = displayBounds_;
  // Fraction 1 means the last pixel, not one beyond it: on a display at 0 and 1920 wide, 1 gives
  // 1919 and 0.5 gives 959.5. Fractions outside 0 ... 1 end at the edges.
  virtX_ = bounds.x + std::max(bounds.width - 1, 1.0) * std::clamp<double>(nx, 0, 1);
  virtY_ = bounds.y + std::max(bounds.height - 1, 1.0) * std::clamp<double>(ny, 0, 1);
  lastMoveTime_ = clock_.now();
  moveTo(virtX_, virtY_);
}

void InputInjector::moveTo(double x, double y) {
  // Root coordinates are whole pixels; bounds of any size stay in int range.
  auto toPixel = [](double value) {
    return static_cast<int>(std::clamp<double>(std::round(value), -1'000'000'000.0, 1'000'000'000.0));
  };
  xtest_->moveTo(toPixel(x), toPixel(y));
}

void InputInjector::pointerButton(MouseButton button, bool pressed) {
  inOrder([this, button, pressed] { press(button, pressed); });
}

// heldButtons_ records what releaseHeld must let go; being a set, it holds a button pressed twice
// only once.
void InputInjector::press(MouseButton button, bool pressed) {
  if (pressed)
    heldButtons_.insert(button);
  else
    heldButtons_.erase(button);
  xtest_->button(xButton(button), pressed);
}

// X has no smooth scrolling for synthetic input: units add up to whole wheel
// clicks, and what is left waits for the next scroll.
void InputInjector::scrollHiRes(float dx, float dy) {
  if (!std::isfinite(dx) || !std::isfinite(dy)) return;
  inOrder([this, dx, dy] { scroll(dx, dy); });
}

void InputInjector::scroll(float dx, float dy) {
  // From an empty remainder, dy = 100 gives two wheelUp clicks and leaves 16 units. With no whole
  // click the count is 0 and nothing is sent, whichever button is chosen below.
  long vertical = takeClicks(scrollRemainderY_, dy);
  long horizontal = takeClicks(scrollRemainderX_, dx);
  auto click = [this](XTestInjector::Button button, long count) {
    for (long i = 0; i < count; ++i) {
      xtest_->button(button, true);
      xtest_->button(button, false);
    }
  };
  click(vertical > 0 ? XTestInjector::wheelUp : XTestInjector::wheelDown, std::labs(vertical));
  click(horizontal > 0 ? XTestInjector::wheelLeft : XTestInjector::wheelRight, std::labs(horizontal));
}

// --- keys ------------------------------------------------------------------

void InputInjector::keyCode(std::uint16_t evdevCode, bool pressed) {
  // Codes without a translation are dropped before they take a place in the queue. pressKey tests
  // again because typed text reaches it directly.
  if (!evdevToWireKeyCode(evdevCode)) return;
  inOrder([this, evdevCode, pressed] { pressKey(evdevCode, pressed); });
}

void InputInjector::pressKey(std::uint16_t evdevCode, bool pressed) {
  std::optional<std::uint16_t> keycode = evdevToWireKeyCode(evdevCode);
  if (!keycode) return;
  if (pressed)
    pressedEvdev_.insert(evdevCode);
  else
    pressedEvdev_.erase(evdevCode);
  xtest_->key(*keycode, pressed);
}

// Releasing in reverse keeps modifiers down around the key: Ctrl down, V down, V up, Ctrl up. A
// chord that is too long is dropped whole. Each key is queued separately, so input from another
// thread can land in between.
void InputInjector::keyChord(const std::vector<std::uint16_t>& codes) {
  if (codes.empty() || codes.size() > maxChordKeys) return;
  for (std::uint16_t code : codes) keyCode(code, true);
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) keyCode(*code, false);
}

void InputInjector::gesture(GnomeGesture gesture) {
  // Only the first count entries of codes belong to the chord; a count of 0 sends nothing, as
  // keyChord ignores an empty list.
  KeyChord chord = KeyCodeTable::gestureChord(gesture);
  keyChord(std::vector<std::uint16_t>(chord.codes.begin(), chord.codes.begin() + static_cast<long>(chord.count)));
}

void InputInjector::mediaKey(MediaAction action) {
  auto keycode = static_cast<unsigned>(KeyCodeTable::mediaActionEvdev(action) + keytable::xKeycodeOffset);
  // Press and release share one task, so the key never needs an entry in pressedEvdev_.
  inOrder([this, keycode] {
    xtest_->key(keycode, true);
    xtest_->key(keycode, false);
  });
}

// Queued like other input, so it also releases keys whose presses were called before it but have
// not run yet.
void InputInjector::releaseAll() {
  inOrder([this] { releaseHeld(); });
}

void InputInjector::releaseHeld() {
  for (std::uint16_t code : pressedEvdev_)
    if (std::optional<std::uint16_t> keycode = evdevToWireKeyCode(code)) xtest_->key(*keycode, false);
  for (MouseButton button : heldButtons_) xtest_->button(xButton(button), false);
  // Emptying both sets makes a second call send nothing, as when the destructor follows
  // releaseAll.
  pressedEvdev_.clear();
  heldButtons_.clear();
}

// --- text ------------------------------------------------------------------

std::vector<InputInjector::TypingStep> InputInjector::typingSteps(std::string_view utf8) {
  std::vector<TypingStep> steps;
  std::size_t at = 0;
  while (at < utf8.size() && steps.size() < maxTypedCharacters) {
    std::optional<char32_t> codePoint = nextCodePoint(utf8, at);
    if (!codePoint) continue;
    // Skipping the line feed makes the pair a single Enter: "a\r\nb\t" becomes the four steps a,
    // Enter, b, Tab.
    if (*codePoint == U'\r' && at < utf8.size() && utf8[at] == '\n') ++at;
    if (*codePoint == U'\n' || *codePoint == U'\r')
      steps.emplace_back(TypedKey{enterKey});
    else if (*codePoint == U'\t')
      steps.emplace_back(TypedKey{tabKey});
    else
      steps.emplace_back(*codePoint);
  }
  return steps;
}

// The text is turned into steps before returning, so the caller's view need not outlive the call.
// 150 steps are queued as chunks of 64, 64 and 22, and a stop takes effect between chunks.
void InputInjector::typeUnicodeText(std::string_view text) {
  std::vector<TypingStep> steps = typingSteps(text);
  for (std::size_t first = 0; first < steps.size(); first += typingChunk) {
    std::size_t last = std::min(steps.size(), first + typingChunk);
    inOrder([this, chunk = std::vector<TypingStep>(steps.begin() + static_cast<long>(first),
                                                   steps.begin() + static_cast<long>(last))] { typeSteps(chunk); });
  }
}

void InputInjector::typeSteps(const std::vector<TypingStep>& steps) {
  for (const TypingStep& step : steps) {
    if (const TypedKey* key = std::get_if<TypedKey>(&step)) {
      pressKey(key->evdevCode, true);
      pressKey(key->evdevCode, false);
    } else {
      xtest_->typeCharacter(std::get<char32_t>(step));
    }
  }
}

void InputInjector::pasteText(const std::string& text, bool shift) {
  // Empty text leaves the clipboard alone, so the chord pastes what is already there.
  if (!text.empty()) setClipboardText(text);
  std::weak_ptr<InputInjector> weak = weak_from_this();
  platform::MainExecutor& main = main_;
  // The chord goes through the main executor as well, relying on it to run tasks in order: even
  // when the main thread is busy, the clipboard is written before the keys are queued. If the
  // injector is gone by then, nothing is typed.
  timerQueue_.after(pasteChordDelay, [weak, shift, &main] {
    main.post([weak, shift] {
      std::shared_ptr<InputInjector> self = weak.lock();
      if (!self) return;
      if (shift)
        self->keyChord({keytable::leftCtrl, keytable::leftShift, keytable::keyV});
      else
        self->keyChord({keytable::leftCtrl, keytable::keyV});
    });
  });
}

// --- clipboard -------------------------------------------------------------

void InputInjector::startClipboardWatcher() {
  std::unique_ptr<platform::DispatchTimer> previous;
  std::uint64_t generation = 0;
  {
    // Taking the old timer out and starting a new generation under one lock means polls the old
    // timer has already posted no longer match.
    std::lock_guard lock(watcherMutex_);
    previous = std::move(pasteboardTimer_);
    generation = ++watcherGeneration_;
  }
  if (previous) previous->cancel();

  std::weak_ptr<InputInjector> weak = weak_from_this();
  // What the clipboard holds when the watcher starts is never reported.
  main_.post([weak] {
    if (std::shared_ptr<InputInjector> self = weak.lock()) self->lastChangeCount_ = self->pasteboard_->changeCount();
  });
  platform::MainExecutor& main = main_;
  // The timer's handler only posts, because the clipboard and the two last-seen fields belong to
  // the main thread.
  auto timer = std::make_unique<platform::DispatchTimer>(timerQueue_, clipboardFirstPoll, clipboardPollInterval,
                                                         [weak, generation, &main] {
                                                           main.post([weak, generation] {
                                                             if (std::shared_ptr<InputInjector> self = weak.lock())
                                                               self->pollClipboard(generation);
                                                           });
                                                         });
  std::unique_ptr<platform::DispatchTimer> raced;
  {
    std::lock_guard lock(watcherMutex_);
    raced = std::move(pasteboardTimer_);
    pasteboardTimer_ = std::move(timer);
  }
  if (raced) raced->cancel();
}

void InputInjector::stopClipboardWatcher() {
  std::unique_ptr<platform::DispatchTimer> timer;
  {
    std::lock_guard lock(watcherMutex_);
    timer = std::move(pasteboardTimer_);
    // The generation advances even when no timer was set, so repeated stops do no harm.
    ++watcherGeneration_;
  }
  if (timer) timer->cancel();
}

// A poll already on its way to the main thread when the watcher stopped or
// restarted belongs to an old generation and does nothing.
void InputInjector::pollClipboard(std::uint64_t generation) {
  {
    // The lock covers only the comparison; it is free again before the callback runs, which may
    // therefore start or stop the watcher without deadlock.
    std::lock_guard lock(watcherMutex_);
    if (generation != watcherGeneration_) return;
  }
  std::int64_t count = pasteboard_->changeCount();
  if (count == lastChangeCount_) return;
  // Stored before the text is examined, so contents that are rejected below are not read again at
  // each poll.
  lastChangeCount_ = count;
  std::optional<std::string> text = pasteboard_->text();
  if (!text || text->empty() || text->size() > HostClipboard::maxTextBytes) return;
  // lastRemoteClipboard_ holds the last text passed in either direction, so a new change with the
  // same text is not reported.
  if (*text == lastRemoteClipboard_) return;
  lastRemoteClipboard_ = *text;
  if (onLocalClipboardChanged) onLocalClipboardChanged(*text);
}

void InputInjector::setClipboardText(const std::string& text) {
  std::weak_ptr<InputInjector> weak = weak_from_this();
  main_.post([weak, text] {
    std::shared_ptr<InputInjector> self = weak.lock();
    if (!self) return;
    // Polls run on the main thread too, so none falls between these steps. The change count is
    // read after setText to include this write; should it grow again for the same text, the
    // comparison in pollClipboard still keeps it from being reported.
    self->lastRemoteClipboard_ = text;
    self->pasteboard_->setText(text);
    self->lastChangeCount_ = self->pasteboard_->changeCount();
  });
}

}  // namespace varnox
