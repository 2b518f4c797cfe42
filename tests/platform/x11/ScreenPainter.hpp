#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace varnox::test {

// A plain X client that puts known content on a test server's screen:
// unmanaged windows filled with colours, monitors, the pointer and its image.
class ScreenPainter {
 public:
  explicit ScreenPainter(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) throw std::runtime_error("cannot open " + display);
    root_ = DefaultRootWindow(display_);
    gc_ = XCreateGC(display_, root_, 0, nullptr);
  }
  ~ScreenPainter() {
    XFreeGC(display_, gc_);
    XCloseDisplay(display_);
  }
  ScreenPainter(const ScreenPainter&) = delete;
  ScreenPainter& operator=(const ScreenPainter&) = delete;

  // A window no window manager would move, shown at once.
  Window window(int x, int y, int width, int height, std::uint32_t rgb) {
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
    XSetForeground(display_, gc_, rgb);
    XFillRectangle(display_, window, gc_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display_, False);
  }

  // A RandR monitor over part of the screen; its display identifier is the
  // atom of its name.
  unsigned long addMonitor(const std::string& name, int x, int y, int width, int height) {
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
    XRRDeleteMonitor(display_, root_, id);
    XSync(display_, False);
  }

  // A solid 16x16 cursor of one colour, hot spot at its top-left, for the whole screen.
  void solidCursor(std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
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
    XWarpPointer(display_, None, root_, 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }

  Display* display() const { return display_; }

 private:
  Display* display_;
  Window root_;
  GC gc_;
};

}  // namespace varnox::test
