#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/crypto/SessionKeys.hpp"
#include "core/crypto/UdpCrypto.hpp"
#include "core/media/NetFeedbackPacket.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/base/UniqueFd.hpp"

namespace varnox::test {

// The viewer's UDP socket towards the host's media port: connected, as the
// real viewer's is, so it hears only datagrams from the address it sends to.
class ScriptedMediaSocket {
 public:
  // `hostAddress` in host byte order (127.0.0.1 unless a test picks another loopback address).
  ScriptedMediaSocket(std::uint16_t hostPort, std::uint64_t sessionId, const SessionKeys& keys,
                      std::uint32_t hostAddress = 0x7F000001u);

  void sendSealed(UdpKind kind, ByteView plaintext);
  void sendBind() { sendSealed(UdpKind::udpBind, {}); }
  void sendFeedback(const NetFeedbackPacket& report) { sendSealed(UdpKind::netFeedback, report.encode()); }
  void sendRaw(ByteView datagram);

  // The next datagram that opens under the session's keys; nothing within the time-out.
  std::optional<UdpCrypto::Opened> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Any datagram at all within the time-out.
  bool receivesAnything(std::chrono::milliseconds timeout);

  std::uint16_t localPort() const;

 private:
  platform::UniqueFd fd_;
  UdpCrypto crypto_;
};

}  // namespace varnox::test
