#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/X11Connection.hpp"
#include "platform/x11/XFixesCursor.hpp"

namespace varnox::platform {

// Synthetic pointer and keyboard input through the XTEST extension, on a
// connection it borrows and uses on the connection's own thread; every call
// sends its requests at once. Once the server is gone every call does nothing.
class XTestInjector {
 public:
  // X's pointer buttons: 4 to 7 are the wheel (up, down, left, right).
  enum Button : unsigned {
    left = 1,
    middle = 2,
    right = 3,
    wheelUp = 4,
    wheelDown = 5,
    wheelLeft = 6,
    wheelRight = 7,
    back = 8,
    forward = 9
  };

  // Nothing, with the reason in `whyNot`, when the server lacks XTEST.
  static std::unique_ptr<XTestInjector> create(X11Connection& connection, std::string& whyNot);
  // Gives the keycodes borrowed for typing back (restoreKeymap).
  ~XTestInjector();
  XTestInjector(const XTestInjector&) = delete;
  XTestInjector& operator=(const XTestInjector&) = delete;

  bool alive() const { return connection_.alive(); }

  // The pointer in root-window pixels; nothing while it is on another screen.
  std::optional<PointerLocation> pointerLocation();
  void moveTo(int x, int y);
  void button(Button button, bool pressed);
  // False, posting nothing, for a keycode outside the server's range.
  bool key(unsigned keycode, bool pressed);

  // Presses and releases a key that types this character. A key whose first
  // level gives it is used while no Shift, Lock or level-3 modifier is down;
  // any other character borrows a keycode that the keymap leaves empty and
  // binds it to the character's keysym. Borrowed keycodes keep their binding
  // until they are needed for another character or restoreKeymap, so that
  // clients that read the keymap late still see the right character. False
  // when the character has no keysym (control characters) or no keycode is
  // free.
  bool typeCharacter(char32_t codePoint);
  // Empties every borrowed keycode again.
  void restoreKeymap();

 private:
  struct Borrowed {
    unsigned keycode = 0;
    unsigned long keysym = 0;
    std::uint64_t lastUse = 0;
  };

  explicit XTestInjector(X11Connection& connection);
  void readKeymap();
  void takeMappingChanges();
  std::optional<unsigned> unshiftedKeycodeFor(unsigned long keysym) const;
  bool levelModifiersDown();
  Borrowed* borrowFor(unsigned long keysym);
  void bind(unsigned keycode, unsigned long keysym);

  X11Connection& connection_;
  int minKeycode_ = 8;
  int maxKeycode_ = 255;
  int keysymsPerKeycode_ = 0;
  // The core keymap, keysymsPerKeycode_ entries per keycode from minKeycode_.
  std::vector<unsigned long> keymap_;
  std::vector<Borrowed> borrowed_;
  std::uint64_t useCounter_ = 0;
};

// The X keysym of a Unicode character: Latin-1 characters are their own
// keysyms, others are 0x01000000 plus the code point. Nothing for control
// characters, surrogates and values beyond U+10FFFF.
std::optional<unsigned long> keysymForCharacter(char32_t codePoint);

}  // namespace varnox::platform
