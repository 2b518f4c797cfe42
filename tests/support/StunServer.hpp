#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/ChildProcess.hpp"

namespace varnox::test {

// A real STUN server (coturn's turnserver, STUN only, no authentication),
// listening on one address at a free port, with every file it writes in a
// temporary folder of its own. Several may run at once.
class StunServer {
 public:
  struct Options {
    std::string listenIp = "127.0.0.1";
    // Inside this network namespace; empty: the test's own.
    std::string netns;
    // 0: a free port.
    std::uint16_t port = 0;
  };

  // Why no server can be started here, or nothing when one can.
  static std::optional<std::string> unavailableReason();

  // Starts the server and waits until it answers a Binding request. Throws
  // std::runtime_error when it does not come up.
  StunServer();
  explicit StunServer(Options options);
  ~StunServer();
  StunServer(const StunServer&) = delete;
  StunServer& operator=(const StunServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "ip:port", as the STUN server lists carry it.
  std::string hostAndPort() const { return options_.listenIp + ":" + std::to_string(port_); }
  // Stops answering (the process ends); the port stays silent afterwards.
  void stop();

 private:
  bool tryStart(std::uint16_t port);

  Options options_;
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace varnox::test
