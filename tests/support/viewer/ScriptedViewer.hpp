#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/crypto/CtrlCipher.hpp"
#include "core/crypto/SessionKeys.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/crypto/Curve25519.hpp"

namespace varnox {
class VarnoxRudpChannel;
}

namespace varnox::test {

using namespace std::chrono_literals;

// A viewer that a test drives one message at a time, over TCP or over a
// reliable channel, so that it can also send what no real viewer sends:
// bad lengths, cut frames, garbage, messages out of turn. Every read waits at
// most its time-out; nothing here depends on timing otherwise.
class ScriptedViewer {
 public:
  // The identity a viewer pairs and authenticates with.
  struct Identity {
    std::string clientId;
    platform::Ed25519PrivateKey key = platform::Ed25519PrivateKey::generate();
  };

  // Connects over TCP to 127.0.0.1:port; throws std::runtime_error when it cannot.
  static ScriptedViewer overTcp(std::uint16_t port);
  // Speaks through the viewer's end of a reliable channel.
  static ScriptedViewer overChannel(std::shared_ptr<VarnoxRudpChannel> channel);

  ScriptedViewer(ScriptedViewer&&) noexcept;
  ScriptedViewer& operator=(ScriptedViewer&&) noexcept;
  ~ScriptedViewer();

  // Raw bytes on the TCP stream (nothing on a channel).
  void sendRaw(ByteView bytes);
  // One frame: the 4-byte length and the body on TCP, a channel frame otherwise.
  void sendFrame(ByteView body);
  void sendJson(const nlohmann::json& message);
  // The next frame's body; nothing when the host closed or ended the
  // stream, or nothing came within the time-out.
  std::optional<Bytes> readFrame(std::chrono::milliseconds timeout = 5s);
  std::optional<nlohmann::json> readJson(std::chrono::milliseconds timeout = 5s);
  // True when the host ends the connection within the time-out without
  // sending anything more (TCP only).
  bool closedWithoutReply(std::chrono::milliseconds timeout = 5s);
  // The host closed the connection within `timeout`, whatever it sent before
  // (a replaced session's goodbye, say); TCP only.
  bool closedWithin(std::chrono::milliseconds timeout);
  // Closes the viewer's side (a FIN on TCP, a close of the channel).
  void close();

  // pair_hello, pair_challenge, pair_confirm with a proof of `pin`,
  // pair_result. Returns the result (or nothing when the host sent none).
  struct Pairing {
    std::optional<nlohmann::json> challenge;
    std::optional<nlohmann::json> result;
  };
  Pairing pair(const Identity& identity, const std::string& pin);
  nlohmann::json pairHello(const Identity& identity);

  // auth_hello, auth_challenge, auth_verify; then the host's plain answer
  // (auth_ok or auth_error). On auth_ok the session keys are installed.
  struct Authentication {
    std::optional<nlohmann::json> challenge;
    std::optional<nlohmann::json> answer;
    // Whether the challenge's signature verifies with the key it names.
    bool hostSignatureValid = false;
    bool ok() const { return answer && answer->value("type", "") == "auth_ok"; }
  };
  Authentication authenticate(const Identity& identity);
  // As authenticate, with a signature over other bytes than the transcript.
  Authentication authenticateWithBadSignature(const Identity& identity);

  // After auth_ok: sealed control messages.
  void sendSealed(const nlohmann::json& message);
  std::optional<nlohmann::json> readSealed(std::chrono::milliseconds timeout = 5s);
  // Skips other messages until one of the type arrives.
  std::optional<nlohmann::json> readSealedOfType(const std::string& type, std::chrono::milliseconds timeout = 5s);
  // The counter of the last message opened.
  std::uint64_t receivedCounter() const;

  const std::optional<SessionKeys>& keys() const { return keys_; }

  // How a viewer's frames travel.
  struct Link;
  std::uint64_t sessionId() const { return sessionId_; }
  std::uint16_t announcedUdpPort() const { return udpPort_; }

 private:
  explicit ScriptedViewer(std::unique_ptr<Link> link);
  Authentication runAuthentication(const Identity& identity, bool corruptSignature);

  std::unique_ptr<Link> link_;
  std::optional<SessionKeys> keys_;
  std::optional<CtrlCipher> tx_;
  std::optional<CtrlCipher> rx_;
  std::uint64_t sessionId_ = 0;
  std::uint16_t udpPort_ = 0;
};

}  // namespace varnox::test
