#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tests/support/ChildProcess.hpp"

namespace varnox::test {

// A private X server (Xvfb) on a display number of its own, for tests that
// capture, inject or use the clipboard. Several may run at once; the server
// dies with the test process.
class XvfbServer {
 public:
  struct Options {
    int width = 1920;
    int height = 1080;
    int depth = 24;
  };

  // Why no server can be started here, or nothing when one can.
  static std::optional<std::string> unavailableReason();

  // Starts the server and waits until a client can connect. Throws
  // std::runtime_error when it does not come up.
  XvfbServer();
  explicit XvfbServer(Options options);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":<n>", for XOpenDisplay or the DISPLAY variable of a child.
  const std::string& display() const { return display_; }
  const Options& options() const { return options_; }
  // Ends the server, as an X server that goes away while clients use it.
  void stop();

 private:
  Options options_;
  std::string display_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace varnox::test
