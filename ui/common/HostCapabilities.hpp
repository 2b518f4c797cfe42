#pragma once

namespace varnox::ui {

// What the desktop session lets a host do.
struct HostCapabilityReport {
  // The screen can be captured: an X11 session whose server hands out
  // shared-memory images of the root window.
  bool screenCapture = false;
  // Received input can be injected: the server has XTEST.
  bool inputInjection = false;
  bool operator==(const HostCapabilityReport&) const = default;
};

// Finds out, each time it is asked, what the session allows now.
class HostCapabilities {
 public:
  virtual ~HostCapabilities() = default;
  virtual HostCapabilityReport probe() = 0;
};

}  // namespace varnox::ui
