/*
 * Sends pointer and key events through XTEST, and types characters even where the keyboard layout
 * lacks them. typeCharacter turns the character into a keysym and looks it up in keymap_, a local
 * copy of the server's keymap; failing that, it binds the keysym to a borrowed keycode and presses
 * that. The copy is read at construction and again after a reported change, while bind updates it
 * together with the server. borrowed_ records the keycodes to reuse and finally to empty.
 */
#include "platform/x11/XTestInjector.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>

#include "platform/base/UniqueHandle.hpp"

namespace varnox::platform {
namespace {

int freeKeysyms(KeySym* keysyms) { return XFree(keysyms); }
using KeysymList = UniqueHandle<KeySym, freeKeysyms>;

}  // namespace

// For example, U+00E9 gives 0xe9 and U+20AC gives 0x010020ac. A line break (0x0a) or a tab gives
// nothing, so typeCharacter refuses it.
std::optional<unsigned long> keysymForCharacter(char32_t codePoint) {
  if (codePoint < 0x20 || (codePoint >= 0x7f && codePoint < 0xa0)) return std::nullopt;
  if ((codePoint >= 0xd800 && codePoint <= 0xdfff) || codePoint > 0x10ffff) return std::nullopt;
  if (codePoint <= 0xff) return codePoint;
  return 0x01000000UL | codePoint;
}

std::unique_ptr<XTestInjector> XTestInjector::create(X11Connection& connection, std::string& whyNot) {
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(connection.display(), &eventBase, &errorBase, &major, &minor)) {
    whyNot = "the X server lacks the XTEST extension";
    return nullptr;
  }
  return std::unique_ptr<XTestInjector>(new XTestInjector(connection));
}

XTestInjector::XTestInjector(X11Connection& connection) : connection_(connection) {
  // The keycode range has to be known before readKeymap, which sizes its request by it.
  XDisplayKeycodes(connection_.display(), &minKeycode_, &maxKeycode_);
  readKeymap();
}

XTestInjector::~XTestInjector() { restoreKeymap(); }

// The row of a keycode starts at (keycode - minKeycode_) * keysymsPerKeycode_: with 8 as the
// lowest keycode and 7 keysyms each, keycode 10 starts at 14. If the read fails, the count is 0
// and the copy empty, and the lookups check for that count before they index.
void XTestInjector::readKeymap() {
  int count = maxKeycode_ - minKeycode_ + 1;
  int perKeycode = 0;
  KeysymList keysyms(XGetKeyboardMapping(connection_.display(), static_cast<KeyCode>(minKeycode_), count, &perKeycode));
  keysymsPerKeycode_ = keysyms ? perKeycode : 0;
  keymap_.assign(
      keysyms ? keysyms.get() : nullptr,
      keysyms ? keysyms.get() + static_cast<std::size_t>(count) * static_cast<std::size_t>(perKeycode) : nullptr);
}

// Another client may change the keymap at any time; the server tells every
// client with a MappingNotify, which also keeps Xlib's queue from growing.
void XTestInjector::takeMappingChanges() {
  Display* display = connection_.display();
  bool changed = false;
  // Drains the whole queue and drops other events too, so nothing else can wait for events on this
  // connection. Several changes cost one re-read, and changes made by bind are reported here as
  // well.
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MappingNotify && event.xmapping.request == MappingKeyboard) changed = true;
  }
  if (changed) readKeymap();
}

std::optional<PointerLocation> XTestInjector::pointerLocation() {
  if (!alive()) return std::nullopt;
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
  unsigned mask = 0;
  if (!XQueryPointer(connection_.display(), connection_.root(), &root, &child, &rootX, &rootY, &windowX, &windowY,
                     &mask))
    return std::nullopt;
  return PointerLocation{rootX, rootY};
}

void XTestInjector::moveTo(int x, int y) {
  if (!alive()) return;
  // Screen -1 means the one the pointer is on. The last argument is a delay, and CurrentTime is
  // zero, so the event is not held back.
  XTestFakeMotionEvent(connection_.display(), -1, x, y, CurrentTime);
  XFlush(connection_.display());
}

void XTestInjector::button(Button button, bool pressed) {
  if (!alive()) return;
  XTestFakeButtonEvent(connection_.display(), button, pressed ? True : False, CurrentTime);
  XFlush(connection_.display());
}

// True means the event was sent, not that the server has acted on it.
bool XTestInjector::key(unsigned keycode, bool pressed) {
  if (!alive() || keycode < static_cast<unsigned>(minKeycode_) || keycode > static_cast<unsigned>(maxKeycode_))
    return false;
  XTestFakeKeyEvent(connection_.display(), keycode, pressed ? True : False, CurrentTime);
  XFlush(connection_.display());
  return true;
}

std::optional<unsigned> XTestInjector::unshiftedKeycodeFor(unsigned long keysym) const {
  if (keysymsPerKeycode_ < 1) return std::nullopt;
  // Steps by whole rows and so compares first levels alone: on a key with a and A, a is found and
  // A is not.
  for (std::size_t index = 0; index < keymap_.size(); index += static_cast<std::size_t>(keysymsPerKeycode_)) {
    if (keymap_[index] != keysym) continue;
    auto keycode = static_cast<unsigned>(minKeycode_) + static_cast<unsigned>(index / keysymsPerKeycode_);
    // A borrowed keycode is passed over so that typing goes through borrowFor and renews lastUse;
    // otherwise a character in steady use would look old and lose its keycode.
    bool isBorrowed = std::any_of(borrowed_.begin(), borrowed_.end(),
                                  [keycode](const Borrowed& entry) { return entry.keycode == keycode; });
    if (!isBorrowed) return keycode;
  }
  return std::nullopt;
}

// Asks the server for the state at this moment, since a modifier held down would make a plain key
// give the character of another level.
bool XTestInjector::levelModifiersDown() {
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
  unsigned mask = 0;
  XQueryPointer(connection_.display(), connection_.root(), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
  return (mask & (ShiftMask | LockMask | Mod5Mask)) != 0;
}

// Changes the keycode on the server and in the local copy; NoSymbol as the keysym empties it.
void XTestInjector::bind(unsigned keycode, unsigned long keysym) {
  // The same keysym on every level: Shift or Caps Lock held down at the host
  // must not turn it into another character.
  std::vector<KeySym> levels(static_cast<std::size_t>(std::max(keysymsPerKeycode_, 1)), keysym);
  XChangeKeyboardMapping(connection_.display(), static_cast<int>(keycode), static_cast<int>(levels.size()),
                         levels.data(), 1);
  // Without this the copy would show the keycode as empty until the next re-read, and borrowFor
  // could hand it out twice.
  if (keysymsPerKeycode_ >= 1) {
    std::size_t at = static_cast<std::size_t>(keycode - static_cast<unsigned>(minKeycode_)) *
                     static_cast<std::size_t>(keysymsPerKeycode_);
    std::fill_n(keymap_.begin() + static_cast<std::ptrdiff_t>(at), keysymsPerKeycode_, keysym);
  }
}

// Tries a keycode already bound to the keysym, then an empty one, then the one unused for longest.
// The pointer holds until borrowed_ next changes, as push_back may move the entries.
XTestInjector::Borrowed* XTestInjector::borrowFor(unsigned long keysym) {
  for (Borrowed& entry : borrowed_)
    if (entry.keysym == keysym) return &entry;

  if (keysymsPerKeycode_ >= 1) {
    for (int keycode = minKeycode_; keycode <= maxKeycode_; ++keycode) {
      std::size_t at = static_cast<std::size_t>(keycode - minKeycode_) * static_cast<std::size_t>(keysymsPerKeycode_);
      bool empty = std::all_of(keymap_.begin() + static_cast<std::ptrdiff_t>(at),
                               keymap_.begin() + static_cast<std::ptrdiff_t>(at + keysymsPerKeycode_),
                               [](unsigned long entry) { return entry == NoSymbol; });
      if (!empty) continue;
      bind(static_cast<unsigned>(keycode), keysym);
      borrowed_.push_back(Borrowed{static_cast<unsigned>(keycode), keysym, 0});
      return &borrowed_.back();
    }
  }
  if (borrowed_.empty()) return nullptr;
  // With lastUse values 5, 2 and 9 the entry with 2 is rebound, the one whose key clients have had
  // the most time to read.
  Borrowed& oldest = *std::min_element(borrowed_.begin(), borrowed_.end(),
                                       [](const Borrowed& a, const Borrowed& b) { return a.lastUse < b.lastUse; });
  bind(oldest.keycode, keysym);
  oldest.keysym = keysym;
  return &oldest;
}

bool XTestInjector::typeCharacter(char32_t codePoint) {
  if (!alive()) return false;
  std::optional<unsigned long> keysym = keysymForCharacter(codePoint);
  if (!keysym) return false;
  // Comes before the lookup, which would otherwise search an outdated keymap.
  takeMappingChanges();

  unsigned keycode = 0;
  std::optional<unsigned> plain = unshiftedKeycodeFor(*keysym);
  if (plain && !levelModifiersDown()) {
    keycode = *plain;
  } else {
    Borrowed* entry = borrowFor(*keysym);
    if (entry == nullptr) return false;
    entry->lastUse = ++useCounter_;
    keycode = entry->keycode;
  }
  Display* display = connection_.display();
  // The server handles one connection's requests in order, so a binding made above is in place
  // before the press.
  XTestFakeKeyEvent(display, keycode, True, CurrentTime);
  XTestFakeKeyEvent(display, keycode, False, CurrentTime);
  XFlush(display);
  return true;
}

// The keymap belongs to the server and outlasts this connection, so the bindings must be undone by
// hand. With the server gone, just the list is cleared.
void XTestInjector::restoreKeymap() {
  if (alive()) {
    for (const Borrowed& entry : borrowed_) bind(entry.keycode, NoSymbol);
    XFlush(connection_.display());
  }
  borrowed_.clear();
}

}  // namespace varnox::platform
