#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/base/SysResult.hpp"
#include "platform/base/UniqueFd.hpp"

namespace varnox::platform {

// A blocking, one-request-at-a-time HTTP listener on 127.0.0.1, for a
// browser that is sent back to this program. Only this computer reaches it.
// Used from one thread at a time.
class LoopbackHttpListener {
 public:
  using Clock = std::chrono::steady_clock;

  // How long the reading of one request head may take, and how much of it is kept.
  struct HeadLimits {
    // The longest wait for the next bytes; a read that waits this long in vain ends the head.
    std::chrono::milliseconds receiveTimeout{5000};
    // Asked for per read.
    std::size_t readBytes = 4096;
    // Reading ends once this much has come.
    std::size_t stopAtBytes = 32768;
    // However slowly the bytes come, the head ends here.
    Clock::time_point deadline = Clock::time_point::max();
  };

  // An IPv4 stream socket with address reuse on (its port is never shared
  // with another socket); not yet listening.
  static SysResult<LoopbackHttpListener> create();

  // Binds to 127.0.0.1 on a port the system chooses and listens.
  std::error_code listen(int backlog);
  // The chosen port; 0 when it cannot be read back.
  std::uint16_t port() const { return port_; }

  // The next connection, when one arrives within `wait`.
  std::optional<UniqueFd> accept(std::chrono::milliseconds wait);
  // Stops accepting: the port refuses connections from then on.
  void close() { socket_.reset(); }

  // Gathers bytes from a connection until they hold the blank line that ends
  // an HTTP request head, the stream ends or fails, or a limit is reached.
  // A stop request ends it within a fraction of a second.
  static std::string readRequestHead(int connection, const HeadLimits& limits, std::stop_token stop = {});
  // Writes everything, waiting at most `timeout` for the peer to take it.
  static bool writeAll(int connection, std::string_view bytes, std::chrono::milliseconds timeout);
  // Ends an answered connection: writing is shut down first and what the
  // peer sent beyond the head is discarded, so the answer is not cut off by
  // a reset.
  static void finish(UniqueFd connection);

 private:
  explicit LoopbackHttpListener(UniqueFd socket) : socket_(std::move(socket)) {}

  UniqueFd socket_;
  std::uint16_t port_ = 0;
};

}  // namespace varnox::platform
