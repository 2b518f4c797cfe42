#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tests/support/desktop/LanPath.hpp"
#include "tests/support/desktop/TestDesktop.hpp"

namespace varnox::test {

// The two desktops of an end-to-end session on this machine: one that hosts
// and one that views. Where a LanPath can be built (as root), each desktop
// has a network namespace of its own and the session crosses the path
// between them; elsewhere both share the machine's loopback, and tests that
// need loss, delay or a broken path skip.
class DesktopPair {
 public:
  struct Options {
    LanPath::Options path;
  };

  // Why the desktops cannot be started here, or nothing when they can.
  static std::optional<std::string> unavailableReason() { return TestDesktop::unavailableReason(); }

  // Throws std::runtime_error when a desktop does not come up, or when the
  // path asks for a delay and no path can be built here.
  DesktopPair();
  explicit DesktopPair(Options options);
  DesktopPair(const DesktopPair&) = delete;
  DesktopPair& operator=(const DesktopPair&) = delete;

  TestDesktop& host() { return *host_; }
  TestDesktop& viewer() { return *viewer_; }
  const TestDesktop& host() const { return *host_; }
  const TestDesktop& viewer() const { return *viewer_; }

  // True when the desktops are on a path of their own.
  bool isolated() const { return path_ != nullptr; }
  // The address at which the other desktop reaches this side.
  std::string address(LanPath::Side side) const;
  // The path between them; throws std::logic_error when they share loopback.
  LanPath& path();

 private:
  // Declared first, so the desktops' programs end before their namespaces go.
  std::unique_ptr<LanPath> path_;
  std::unique_ptr<TestDesktop> host_;
  std::unique_ptr<TestDesktop> viewer_;
};

}  // namespace varnox::test
