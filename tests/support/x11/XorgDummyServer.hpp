#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tests/support/ChildProcess.hpp"

namespace varnox::test {

// A real Xorg server on the dummy video driver, with a configuration of its
// own in a private temporary folder. Unlike Xvfb its RandR has spare outputs
// (DUMMY1 ... DUMMY15) on which new modes can be put, and its screen can
// grow, so virtual displays can really be made. The server dies with the
// test process.
class XorgDummyServer {
 public:
  struct Options {
    int width = 1280;
    int height = 720;
  };

  // Why no server can be started here (Xorg, the dummy driver or root
  // missing), or nothing when one can.
  static std::optional<std::string> unavailableReason();

  // Starts the server and waits until a client can connect. Throws
  // std::runtime_error when it does not come up.
  XorgDummyServer();
  explicit XorgDummyServer(Options options);
  ~XorgDummyServer();
  XorgDummyServer(const XorgDummyServer&) = delete;
  XorgDummyServer& operator=(const XorgDummyServer&) = delete;

  const std::string& display() const { return display_; }
  void stop();

 private:
  Options options_;
  std::string folder_;
  std::string display_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace varnox::test
