#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tests/support/ChildProcess.hpp"

namespace varnox::test {

// A PulseAudio daemon of the test's own: its runtime, home and socket in a
// private folder, a null sink as its only (so default) sink, and nothing of
// the machine's own sound touched. It dies with the test process.
class PulseServer {
 public:
  static constexpr const char* sinkName = "varnox_null";

  static std::optional<std::string> unavailableReason();

  // Starts the daemon and waits until a client can connect. Throws
  // std::runtime_error when it does not come up.
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // The server string for libpulse clients: "unix:<folder>/native".
  const std::string& server() const { return server_; }
  // Ends the daemon, as a sound server that goes away while clients use it.
  void stop();

 private:
  std::string folder_;
  std::string server_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace varnox::test
