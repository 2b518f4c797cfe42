#pragma once

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/x11/X11Connection.hpp"

namespace varnox::test {

// A part of a test desktop's screen that never stands still, as a video or a
// page being scrolled: a busy background, and a bar that a client of its own
// moves every millisecond without waiting for the server. The host's encoder
// then sends large frames all the time, of many fragments and parity groups.
class MovingScreen {
 public:
  struct Area {
    int x = 0, y = 0, width = 1920, height = 1080;
  };

  MovingScreen(const std::string& xDisplay, Area area) {
    std::string whyNot;
    connection_ = platform::X11Connection::open(xDisplay, whyNot);
    if (!connection_) throw std::runtime_error(whyNot);
    Display* display = connection_->display();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x303840;
    const Window window =
        XCreateWindow(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                      static_cast<unsigned>(area.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window);
    XClearWindow(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    std::mt19937 random(3);
    for (int i = 0; i < 400; ++i) {
      XSetForeground(display, gc, random() & 0xffffff);
      XFillRectangle(display, window, gc, static_cast<int>(random() % static_cast<unsigned>(area.width)),
                     static_cast<int>(random() % static_cast<unsigned>(area.height)), 20 + random() % 300,
                     8 + random() % 40);
    }
    XSync(display, False);
    // From here on only the moving thread uses the connection.
    moving_ = std::jthread([display, window, gc, area](std::stop_token stop) {
      const int travel = std::max(1, area.width - 40);
      const int rise = std::max(1, area.height - 160);
      for (int step = 0; !stop.stop_requested(); ++step) {
        XSetForeground(display, gc, static_cast<std::uint32_t>(step * 2654435761u) & 0xffffff);
        XFillRectangle(display, window, gc, (step * 5) % travel, (step * 3) % rise, 40, 160);
        XFlush(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      XFreeGC(display, gc);
      XSync(display, False);
    });
  }
  ~MovingScreen() { moving_ = {}; }
  MovingScreen(const MovingScreen&) = delete;
  MovingScreen& operator=(const MovingScreen&) = delete;

 private:
  std::unique_ptr<platform::X11Connection> connection_;
  std::jthread moving_;
};

}  // namespace varnox::test
