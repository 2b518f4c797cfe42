/*
 * Builds a path between two desktops where possible and starts each desktop in its side's
 * namespace, or both on loopback with an empty namespace name.
 */
#include "tests/support/desktop/DesktopPair.hpp"

#include <stdexcept>

namespace varnox::test {

DesktopPair::DesktopPair() : DesktopPair(Options{}) {}

DesktopPair::DesktopPair(Options options) {
  std::optional<std::string> noPath = LanPath::unavailableReason(options.path);
  // Without a path, a delay of 20 ms throws, while a delay of 0 falls back to loopback.
  if (noPath && options.path.delayMs > 0) throw std::runtime_error(*noPath);
  if (!noPath) path_ = std::make_unique<LanPath>(options.path);
  host_ = std::make_unique<TestDesktop>(path_ ? path_->ns(LanPath::Side::host) : "");
  viewer_ = std::make_unique<TestDesktop>(path_ ? path_->ns(LanPath::Side::viewer) : "");
}

std::string DesktopPair::address(LanPath::Side side) const { return path_ ? LanPath::address(side) : "127.0.0.1"; }

LanPath& DesktopPair::path() {
  if (!path_) throw std::logic_error("the desktops share the machine's loopback: they have no path of their own");
  return *path_;
}

}  // namespace varnox::test
