#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/X11Connection.hpp"

namespace varnox::platform {

// One RandR output that shows a picture: its identifier (the output's XID)
// and the area it shows, in root-window pixels.
struct RandrDisplay {
  std::uint32_t id = 0;
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool primary = false;

  bool operator==(const RandrDisplay&) const = default;
};

// Whether the server has RandR 1.2. Ask it once while the connection is
// fresh: Xlib's extension bookkeeping breaks (a double free on closing) when
// an extension is first looked up after the server went away.
bool hasRandr(X11Connection& connection);

// The outputs that show a picture, the primary one first, the others in the
// server's order. Empty without RandR 1.2 or when the server is gone.
std::vector<RandrDisplay> activeDisplays(X11Connection& connection);
// The primary output, else the first that shows a picture.
std::optional<RandrDisplay> mainDisplay(X11Connection& connection);

// A display that exists only in software: a mode of the asked size put on an
// output that nothing is plugged into, placed right of everything the screen
// shows, the screen grown to hold it. Removed again (output off, mode
// deleted, screen shrunk to what is left) when the object goes. X servers
// whose driver has such outputs (the dummy driver, several GPU drivers'
// virtual outputs) can make one; others cannot. Made and destroyed on the
// connection's own thread.
class RandrVirtualOutput {
 public:
  // Nothing, with the reason in `whyNot`, when the server has no free output
  // with a free CRTC, the screen cannot grow enough or the server refuses.
  static std::unique_ptr<RandrVirtualOutput> create(X11Connection& connection, int width, int height, double refreshHz,
                                                    std::string& whyNot);
  ~RandrVirtualOutput();
  RandrVirtualOutput(const RandrVirtualOutput&) = delete;
  RandrVirtualOutput& operator=(const RandrVirtualOutput&) = delete;

  const RandrDisplay& display() const { return display_; }

 private:
  RandrVirtualOutput(X11Connection& connection, unsigned long crtc, unsigned long mode, RandrDisplay display)
      : connection_(connection), crtc_(crtc), mode_(mode), display_(std::move(display)) {}

  X11Connection& connection_;
  unsigned long crtc_;
  unsigned long mode_;
  RandrDisplay display_;
};

}  // namespace varnox::platform
