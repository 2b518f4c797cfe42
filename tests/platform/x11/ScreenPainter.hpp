#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/x11/X11Connection.hpp"

namespace varnox::test {

// A plain X client that puts known content on a test server's screen:
// unmanaged windows filled with colours, monitors, the pointer and its image.
// Once its server has gone away it paints nothing: every call returns at
// once (a window is then None, a monitor 0), as Xlib must not be used on a
// lost connection.
class ScreenPainter {
 public:
  // On a connection of our own kind, so that a test that stops the server
  // does not end the test process with Xlib's default handler.
  explicit ScreenPainter(const std::string& display) {
    std::string whyNot;
    connection_ = platform::X11Connection::open(display, whyNot);
    if (!connection_) throw std::runtime_error(whyNot);
    display_ = connection_->display();
    root_ = DefaultRootWindow(display_);
    gc_ = XCreateGC(display_, root_, 0, nullptr);
  }
  // On a lost connection XFreeGC only frees the GC's memory.
  ~ScreenPainter() { XFreeGC(display_, gc_); }
  ScreenPainter(const ScreenPainter&) = delete;
  ScreenPainter& operator=(const ScreenPainter&) = delete;

  // A window no window manager would move, shown at once.
  Window window(int x, int y, int width, int height, std::uint32_t rgb) {
    if (!connection_->alive()) return None;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = rgb;
    Window window =
        XCreateWindow(display_, root_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, window);
    XClearWindow(display_, window);
    XSync(display_, False);
    return window;
  }

  // Fills part of a window (window coordinates) and waits until the server drew it.
  void fill(Window window, int x, int y, int width, int height, std::uint32_t rgb) {
    if (!connection_->alive()) return;
    XSetForeground(display_, gc_, rgb);
    XFillRectangle(display_, window, gc_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display_, False);
  }

  // A RandR monitor over part of the screen; its display identifier is the
  // atom of its name.
  unsigned long addMonitor(const std::string& name, int x, int y, int width, int height) {
    if (!connection_->alive()) return 0;
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display_, 0);
    monitor->name = XInternAtom(display_, name.c_str(), False);
    monitor->x = x;
    monitor->y = y;
    monitor->width = width;
    monitor->height = height;
    monitor->mwidth = width / 4;
    monitor->mheight = height / 4;
    XRRSetMonitor(display_, root_, monitor);
    unsigned long id = monitor->name;
    XRRFreeMonitors(monitor);
    XSync(display_, False);
    return id;
  }
  void removeMonitor(unsigned long id) {
    if (!connection_->alive()) return;
    XRRDeleteMonitor(display_, root_, id);
    XSync(display_, False);
  }

  // A solid 16x16 cursor of one colour, hot spot at its top-left, for the whole screen.
  void solidCursor(std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
    if (!connection_->alive()) return;
    Pixmap bits = XCreatePixmap(display_, root_, 16, 16, 1);
    GC gc = XCreateGC(display_, bits, 0, nullptr);
    XSetForeground(display_, gc, 1);
    XFillRectangle(display_, bits, gc, 0, 0, 16, 16);
    XFreeGC(display_, gc);
    XColor colour{};
    colour.red = red;
    colour.green = green;
    colour.blue = blue;
    Cursor cursor = XCreatePixmapCursor(display_, bits, bits, &colour, &colour, 0, 0);
    XDefineCursor(display_, root_, cursor);
    XFreePixmap(display_, bits);
    XSync(display_, False);
  }

  void movePointer(int x, int y) {
    if (!connection_->alive()) return;
    XWarpPointer(display_, None, root_, 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }

  Display* display() const { return display_; }

 private:
  std::unique_ptr<platform::X11Connection> connection_;
  Display* display_;
  Window root_;
  GC gc_;
};

}  // namespace varnox::test
