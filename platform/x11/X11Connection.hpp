#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

// Xlib's own names, declared without its header: its macros (None, Bool,
// Status, ...) would break the code that includes ours.
struct _XDisplay;
using Display = _XDisplay;

namespace varnox::platform {

// One connection of our own to an X server. Xlib's default reaction to a lost
// server is to end the process, and to a failed request to print and exit;
// here a lost server only marks the connection dead (every later request
// fails at once) and a failed request is recorded for whoever made it.
// One thread opens, uses and closes a connection: when the server goes away,
// Xlib leaves the display locked by the thread that noticed, so a request or
// the close from another thread would wait forever.
class X11Connection {
 public:
  // The display named (empty: $DISPLAY), or nothing with the reason in `whyNot`.
  static std::unique_ptr<X11Connection> open(const std::string& name, std::string& whyNot);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  Display* display() const { return display_.get(); }
  int screen() const;
  // The root window of the default screen (an XID).
  unsigned long root() const;
  // False once the server has gone away.
  bool alive() const { return !lost_.load(); }

  // Waits for the server to handle every request sent so far, then returns
  // the first error one of them caused since the last call (its error code),
  // or nothing. Also nothing usable when the server is gone: check alive().
  std::optional<int> syncAndTakeError();

  // Called by the process-wide Xlib handlers only.
  void noteError(int errorCode);
  void noteLost() { lost_.store(true); }

 private:
  explicit X11Connection(Display* display);

  struct Close {
    void operator()(Display* display) const;
  };
  std::unique_ptr<Display, Close> display_;
  std::atomic<bool> lost_{false};
  std::optional<int> firstError_;
};

// Whether this session runs on Wayland, where X11 capture would only see
// the compatibility server's own windows.
bool isWaylandSession();

}  // namespace varnox::platform
