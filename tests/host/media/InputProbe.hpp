/*
 * Acts as an ordinary X client that receives the key and button events a test causes, and asks the
 * server directly for the pointer, the held keys and the keymap. The constructor maps and focuses
 * its window before it returns, so input posted afterwards finds it ready. From then on readUntil
 * alone drains the event queue, and what it keeps gathers in events_ until take empties it.
 * typedText turns such a list back into UTF-8, so a test can compare text instead of keycodes.
 */
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace varnox::test {

// An X client with a window over the whole screen that has the keyboard
// focus: it reads back what the injector posted.
class InputProbe {
 public:
  struct Event {
    int type = 0;
    unsigned detail = 0;  // keycode or button
    KeySym keysym = NoSymbol;
    // X reports the modifiers and buttons as they were just before the event, so the press of
    // Shift itself does not show Shift here yet.
    unsigned state = 0;
  };

  explicit InputProbe(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    // A server that goes away must not end the test process.
    XSetIOErrorExitHandler(
        display_, [](Display*, void*) {}, nullptr);
    Window root = DefaultRootWindow(display_);
    window_ = XCreateSimpleWindow(display_, root, 0, 0, static_cast<unsigned>(DisplayWidth(display_, 0)),
                                  static_cast<unsigned>(DisplayHeight(display_, 0)), 0, 0, 0);
    // StructureNotifyMask is what makes MapNotify arrive in the loop below, so it has to be
    // selected before the window is mapped.
    XSelectInput(display_, window_,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    XMapRaised(display_, window_);
    XEvent event;
    do XNextEvent(display_, &event);
    while (event.type != MapNotify);
    // X refuses the focus to a window that is not viewable, which is why MapNotify is awaited
    // first.
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    // As toolkits do, so that keymap changes reach the lookups.
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    XkbQueryExtension(display_, &opcode, &xkbEventBase_, &error, &major, &minor);
    XkbSelectEvents(display_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    // The round trip makes the server handle the focus and event requests before the constructor
    // returns.
    XSync(display_, False);
  }
  ~InputProbe() { XCloseDisplay(display_); }
  InputProbe(const InputProbe&) = delete;
  InputProbe& operator=(const InputProbe&) = delete;

  Display* display() const { return display_; }

  // Reads events until `done` holds for all read so far, or 5 s passed.
  std::vector<Event> readUntil(const std::function<bool(const std::vector<Event>&)>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // `done` also sees events kept from earlier calls and is asked before the clock, so a
    // condition that already holds returns at once. After a timeout the caller gets whatever
    // arrived and has to check it.
    while (!done(events_) && std::chrono::steady_clock::now() < deadline) {
      // XPending also flushes requests still waiting in Xlib's buffer. The poll gives up after 20
      // ms, so the deadline is checked even when the connection stays silent.
      if (XPending(display_) == 0) {
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        poll(&fd, 1, 20);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      // Xkb events share one type number, the extension's event base; xkb_type tells them apart.
      // Refreshing in queue order means that a key following a keymap change is looked up in the
      // new map.
      if (event.type == xkbEventBase_) {
        auto* xkb = reinterpret_cast<XkbEvent*>(&event);
        if (xkb->any.xkb_type == XkbMapNotify) XkbRefreshKeyboardMapping(&xkb->map);
        continue;
      }
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        continue;
      }
      if (event.type != KeyPress && event.type != KeyRelease && event.type != ButtonPress &&
          event.type != ButtonRelease)
        continue;
      Event entry;
      entry.type = event.type;
      if (event.type == KeyPress || event.type == KeyRelease) {
        char text[16];
        // The lookup applies the modifiers in the event, so the A key with Shift gives XK_A. Only
        // the keysym is kept, not the text.
        XLookupString(&event.xkey, text, sizeof text, &entry.keysym, nullptr);
        entry.detail = event.xkey.keycode;
        entry.state = event.xkey.state;
      } else {
        entry.detail = event.xbutton.button;
        entry.state = event.xbutton.state;
      }
      events_.push_back(entry);
    }
    return events_;
  }

  // Reads until `count` events arrived.
  std::vector<Event> read(std::size_t count) {
    // The count covers everything since the last take, not just new events: after read(2), read(3)
    // waits for one more.
    return readUntil([count](const std::vector<Event>& events) { return events.size() >= count; });
  }

  // Gives the events read so far and forgets them.
  std::vector<Event> take() {
    std::vector<Event> taken;
    taken.swap(events_);
    return taken;
  }

  std::pair<int, int> pointer() {
    Window root = 0, child = 0;
    int x = 0, y = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &windowX, &windowY, &mask);
    return {x, y};
  }

  // Waits until the pointer is at (x, y), for at most 5 s.
  bool pointerReaches(int x, int y) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pointer() != std::pair{x, y}) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  void warp(int x, int y) {
    // With no source window and the root as destination, x and y are absolute screen coordinates.
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }

  // The keys the server holds down, and whether any pointer button is down.
  std::vector<unsigned> keysDown() {
    char keys[32];
    XQueryKeymap(display_, keys);
    std::vector<unsigned> down;
    // The server sends one bit per keycode, lowest bit first: keycode 38 is bit 6 of byte 4.
    for (unsigned keycode = 0; keycode < 256; ++keycode)
      if (keys[keycode / 8] & (1 << (keycode % 8))) down.push_back(keycode);
    return down;
  }
  unsigned buttonsDown() {
    Window root = 0, child = 0;
    int x = 0, y = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &windowX, &windowY, &mask);
    // The mask also carries modifiers such as Shift, so these are cut away; the result is zero
    // when no button is down.
    return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
  }

  std::vector<KeySym> keymap() {
    int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
    XDisplayKeycodes(display_, &minKeycode, &maxKeycode);
    KeySym* keysyms =
        XGetKeyboardMapping(display_, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &perKeycode);
    // The map is flat: the keysyms of keycode k start at (k - minKeycode) * perKeycode. It is
    // copied because the Xlib array is freed next.
    std::vector<KeySym> map(keysyms, keysyms + (maxKeycode - minKeycode + 1) * perKeycode);
    XFree(keysyms);
    return map;
  }

 private:
  Display* display_;
  Window window_ = 0;
  int xkbEventBase_ = 0;
  std::vector<Event> events_;
};

// The text that the key presses among the events typed: keysyms of
// characters as UTF-8, Return as a line feed, Tab as a tab.
inline std::string typedText(const std::vector<InputProbe::Event>& events) {
  std::string text;
  // Encodes one code point as UTF-8: U+20AC takes the three-byte branch and gives e2 82 ac.
  auto append = [&text](char32_t c) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xc0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      text += static_cast<char>(0xe0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      text += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      text += static_cast<char>(0xf0 | (c >> 18));
      text += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      text += static_cast<char>(0x80 | (c & 0x3f));
    }
  };
  for (const InputProbe::Event& event : events) {
    if (event.type != KeyPress) continue;
    // Unicode keysyms are 0x01000000 plus the code point, so 0x010020ac is U+20AC, while Latin-1
    // keysyms equal their code points. Others, such as Shift_L, add nothing.
    if (event.keysym == XK_Return)
      append(U'\n');
    else if (event.keysym == XK_Tab)
      append(U'\t');
    else if ((event.keysym & 0xff000000UL) == 0x01000000UL)
      append(static_cast<char32_t>(event.keysym & 0xffffff));
    else if (event.keysym >= 0x20 && event.keysym <= 0xff)
      append(static_cast<char32_t>(event.keysym));
  }
  return text;
}

}  // namespace varnox::test
