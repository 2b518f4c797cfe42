#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/MonitorGeometry.hpp"
#include "platform/x11/X11Connection.hpp"

namespace varnox::platform {

// Whether the server has RandR 1.2. Ask it once while the connection is
// fresh: Xlib's extension bookkeeping breaks (a double free on closing) when
// an extension is first looked up after the server went away.
bool hasRandr(X11Connection& connection);

// A display that exists only in software: a mode of the asked size put on an
// output that nothing is plugged into, placed right of everything the screen
// shows, the screen grown to hold it. Removed again (output off, mode
// deleted, screen shrunk to what is left) when the object goes. X servers
// whose driver has such outputs (the dummy driver, several GPU drivers'
// virtual outputs) can make one; others cannot. Made and destroyed on the
// connection's own thread. The server lists it as a monitor named after
// the output, so it is captured and named like any other display.
class RandrVirtualOutput {
 public:
  // Nothing, with the reason in `whyNot`, when the server has no free output
  // with a free CRTC, the screen cannot grow enough or the server refuses.
  static std::unique_ptr<RandrVirtualOutput> create(X11Connection& connection, int width, int height, double refreshHz,
                                                    std::string& whyNot);
  ~RandrVirtualOutput();
  RandrVirtualOutput(const RandrVirtualOutput&) = delete;
  RandrVirtualOutput& operator=(const RandrVirtualOutput&) = delete;

  // The monitor it shows as: its identifier, the output's name and its area.
  const MonitorInfo& display() const { return display_; }

  // Moves it to the right edge of what the other outputs show, where a
  // display removed since it was made may have left a gap, and shrinks the
  // screen to fit. False when the server refuses; it then stays where it was.
  bool closeGap();

 private:
  RandrVirtualOutput(X11Connection& connection, unsigned long output, unsigned long crtc, unsigned long mode,
                     MonitorInfo display)
      : connection_(connection), output_(output), crtc_(crtc), mode_(mode), display_(std::move(display)) {}

  X11Connection& connection_;
  unsigned long output_;
  unsigned long crtc_;
  unsigned long mode_;
  MonitorInfo display_;
};

}  // namespace varnox::platform
