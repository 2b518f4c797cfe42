#pragma once

#include <memory>
#include <string>

#include "platform/x11/X11Thread.hpp"
#include "ui/common/HostCapabilities.hpp"

namespace varnox::ui {

// Finds out what the X11 session allows a host: a capture of one pixel of
// the root window through shared memory, and XTEST. Wayland sessions allow
// neither (X11 would see only the compatibility server's own windows). Keeps
// one connection of its own for all probes, opened again at the next probe
// after its server went away.
class X11SessionProbe final : public HostCapabilities {
 public:
  // The display named (empty: $DISPLAY).
  explicit X11SessionProbe(std::string displayName);
  ~X11SessionProbe() override;

  HostCapabilityReport probe() override;

 private:
  std::string displayName_;
  std::unique_ptr<platform::X11Thread> connection_;
};

}  // namespace varnox::ui
