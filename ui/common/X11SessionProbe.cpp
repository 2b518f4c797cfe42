/*
 * Finds out whether this session can host by trying a real capture and a real XTEST setup over a
 * connection kept between calls.
 */
#include "ui/common/X11SessionProbe.hpp"

#include "platform/x11/XShmCapture.hpp"
#include "platform/x11/XTestInjector.hpp"

namespace varnox::ui {

X11SessionProbe::X11SessionProbe(std::string displayName) : displayName_(std::move(displayName)) {}

X11SessionProbe::~X11SessionProbe() = default;

HostCapabilityReport X11SessionProbe::probe() {
  if (platform::isWaylandSession()) return {};
  // Dropping a dead connection here lets the next block open a new one within the same call.
  if (connection_ && !connection_->sync([](platform::X11Connection& x11) { return x11.alive(); })) connection_.reset();
  if (!connection_) {
    std::string whyNot;
    connection_ = platform::X11Thread::start(displayName_, whyNot);
    if (!connection_) return {};
  }
  return connection_->sync([](platform::X11Connection& x11) {
    HostCapabilityReport report;
    std::string whyNot;
    auto capture = platform::XShmCapture::create(x11, 1, 1, whyNot);
    // create may give null, so grab runs only on a capture that exists.
    report.screenCapture = capture && capture->grab(0, 0);
    report.inputInjection = platform::XTestInjector::create(x11, whyNot) != nullptr;
    return report;
  });
}

}  // namespace varnox::ui
